#include "rules/ScriptFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include <cstdio>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rules {

namespace {

std::string systemErrorText(int error)
{
    std::string text = std::strerror(error);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// Opens for writing, created or emptied, so that no other program can use the file meanwhile.
int openExclusive(const std::string& path)
{
#ifdef _WIN32
    int fd = -1;
    const std::wstring widePath = std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
    _wsopen_s(&fd, widePath.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    return fd;
#else
    // Lock before emptying, so a reader holding the lock never sees the file cut short under it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fd;
    struct stat info {};
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    // Devices cannot be emptied; only regular files are cut back.
    if (!locked || ::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
#endif
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
#ifdef _WIN32
        const int n = _write(fd, bytes.data() + written, static_cast<unsigned>(bytes.size() - written));
#else
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Removes the file; true also when there was none.
bool removeIfPresent(const std::string& path)
{
#ifdef _WIN32
    const std::wstring widePath = std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
    return _wremove(widePath.c_str()) == 0 || errno == ENOENT;
#else
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
#endif
}

int closeFile(int fd)
{
#ifdef _WIN32
    return _close(fd);
#else
    return ::close(fd);
#endif
}

} // namespace

void writeLines(const std::string& path, const std::vector<std::string>& lines)
{
    const int fd = openExclusive(path);
    if (fd < 0)
        throw FileError("Cannot create file \"" + path + "\". " + systemErrorText(errno));

    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\r\n";

    const bool written = writeAll(fd, bytes);
    const bool closed = closeFile(fd) == 0;
    if (!written || !closed)
        throw FileError("Stream write error");
}

void removeFile(const std::string& path)
{
    if (!removeIfPresent(path))
        throw FileError("Cannot delete file \"" + path + "\". " + systemErrorText(errno));
}

} // namespace rules
