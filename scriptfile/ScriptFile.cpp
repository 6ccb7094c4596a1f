#include "scriptfile/ScriptFile.h"
#include "text/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace scriptfile {

namespace {

std::string withoutTrailingStops(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

std::string systemErrorText(int error)
{
    return withoutTrailingStops(std::strerror(error));
}

#ifdef _WIN32
std::wstring widePath(const std::string& path)
{
    return text::pathFromUtf8(path).wstring();
}

// The system's text for a Windows error code, as UTF-8.
std::string windowsErrorText(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Windows' wide characters are UTF-16.
    const std::string message = text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    LocalFree(buffer);
    return message.empty() ? "error " + std::to_string(error) : withoutTrailingStops(message);
}
#endif

// Opens for writing, created or emptied, so that no other program can use the file meanwhile.
int openExclusive(const std::string& path)
{
#ifdef _WIN32
    int fd = -1;
    _wsopen_s(&fd, widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYRW,
              _S_IREAD | _S_IWRITE);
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

int openForLines(const std::string& path, const std::string& namedPath)
{
    const int fd = openExclusive(path);
    if (fd < 0)
        throw FileError("Cannot create file \"" + namedPath + "\". " + systemErrorText(errno));
    return fd;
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

void writeLinesTo(int fd, const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\r\n";
    if (!writeAll(fd, bytes))
        throw FileError("Stream write error");
}

// On the disk, not only in the system's cache: a power cut after this keeps the bytes. Devices that
// cannot be flushed (a terminal, /dev/full) need not be.
bool flushToDisk(int fd)
{
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return FlushFileBuffers(handle) || GetFileType(handle) != FILE_TYPE_DISK;
#else
    struct stat info {};
    return ::fsync(fd) == 0 || (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode));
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

// Flushes and closes; the file is closed also when the flush fails.
void flushAndClose(int fd)
{
    const bool flushed = flushToDisk(fd);
    const bool closed = closeFile(fd) == 0;
    if (!flushed || !closed)
        throw FileError("Stream write error");
}

// Removes the file; true also when there was none.
bool removeIfPresent(const std::string& path)
{
#ifdef _WIN32
    return _wremove(widePath(path).c_str()) == 0 || errno == ENOENT;
#else
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
#endif
}

#ifndef _WIN32
std::string folderOf(const std::string& path)
{
    const auto separator = path.find_last_of('/');
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator + 1);
}
#endif

// Replaces `to` by `from` in one step, and makes the new name itself last through a power cut.
void replaceAtomically(const std::string& from, const std::string& to)
{
    const std::string failed = "Cannot rename file \"" + from + "\" to \"" + to + "\". ";
#ifdef _WIN32
    if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError(failed + windowsErrorText(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw FileError(failed + systemErrorText(errno));
    // The folder's entry is on the disk only once the folder is flushed; where it cannot be, the
    // move stands all the same.
    const int folder = ::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
#endif
}

} // namespace

void writeLines(const std::string& path, const std::vector<std::string>& lines)
{
    const int fd = openForLines(path, path);
    try {
        writeLinesTo(fd, lines);
    } catch (const FileError&) {
        closeFile(fd);
        throw;
    }
    flushAndClose(fd);
}

void removeFile(const std::string& path)
{
    if (!removeIfPresent(path))
        throw FileError("Cannot delete file \"" + path + "\". " + systemErrorText(errno));
}

StagedScript::StagedScript(std::string path) : path_(std::move(path)), temporaryPath_(temporaryPathOf(path_)) {}

StagedScript::~StagedScript()
{
    if (fd_ >= 0)
        closeFile(fd_);
    // A destructor must not throw: a temporary file that cannot even be named is left for the next
    // run, which removes it before its first reset.
    if (!placed_) {
        try {
            removeIfPresent(temporaryPath_);
        } catch (const std::exception&) {
        }
    }
}

std::string StagedScript::temporaryPathOf(const std::string& path)
{
    return path + ".tmp";
}

// A file that cannot be created is named by the script's own path, the one the operator knows.
void StagedScript::write(const std::vector<std::string>& lines)
{
    fd_ = openForLines(temporaryPath_, path_);
    writeLinesTo(fd_, lines);
}

void StagedScript::flush()
{
    const int fd = fd_;
    fd_ = -1;
    flushAndClose(fd);
}

void StagedScript::moveIntoPlace()
{
    replaceAtomically(temporaryPath_, path_);
    placed_ = true;
}

} // namespace scriptfile
