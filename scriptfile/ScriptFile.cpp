#include "scriptfile/ScriptFile.h"
#include "text/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <filesystem>
#include <system_error>

#ifdef _WIN32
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

#ifndef _WIN32
// Closes a file that failed after its open, keeping the failure's errno; -1.
int closeAfterFailure(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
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
    if (!locked || ::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0))
        return closeAfterFailure(fd);
    return fd;
#endif
}

int openForLines(const std::string& path)
{
    const int fd = openExclusive(path);
    if (fd < 0)
        throw FileError("Cannot create file \"" + path + "\". " + systemErrorText(errno));
    return fd;
}

std::string quotedPath(const std::string& path)
{
    return "\"" + path + "\"";
}

// Refuses what stands at a path that is not a regular file, naming it and what it is.
FileError notAFile(const std::string& path, Kind kind)
{
    return FileError(quotedPath(path) + " is " + kindName(kind) + ", not a file");
}

// A new file of our own at `path`, held exclusively, or -1 with the name taken (errno EEXIST) or
// another error in errno. Never opens what a link there points to.
int createNew(const std::string& path)
{
#ifdef _WIN32
    const HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED                                   ? EACCES
            : error == ERROR_PATH_NOT_FOUND                                  ? ENOENT
            : error == ERROR_DISK_FULL                                       ? ENOSPC
                                                                             : EIO;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0)
        return closeAfterFailure(fd);
    return fd;
#endif
}

// The system's text for the failure of the last call of removeEntry.
std::string removeErrorText()
{
#ifdef _WIN32
    return windowsErrorText(GetLastError());
#else
    return systemErrorText(errno);
#endif
}

// Removes the entry itself: a file, or a link (never what it points to); never a folder. True also
// when it is gone already.
bool removeEntry(const std::string& path, Kind kind)
{
#ifdef _WIN32
    const std::wstring wide = widePath(path);
    // A link to a folder is removed as a folder entry; RemoveDirectoryW removes the link, not its target.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool removed = kind == Kind::Link && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        ? RemoveDirectoryW(wide.c_str()) != 0
        : DeleteFileW(wide.c_str()) != 0;
    return removed || GetLastError() == ERROR_FILE_NOT_FOUND;
#else
    (void)kind;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
#endif
}

// 0 when every byte is written, else the system's error (ENOSPC for a write that takes no byte).
int writeAll(int fd, const std::string& bytes)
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
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

void writeLinesTo(int fd, const std::vector<std::string>& lines, const std::string& path)
{
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\r\n";
    if (const int error = writeAll(fd, bytes))
        throw FileError("Cannot write file " + quotedPath(path) + ". " + systemErrorText(error));
}

// On the disk, not only in the system's cache: a power cut after this keeps the bytes. Devices that
// cannot be flushed (a terminal, /dev/full) need not be. The system's text when it fails, else empty.
std::string flushToDisk(int fd)
{
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (FlushFileBuffers(handle) || GetFileType(handle) != FILE_TYPE_DISK)
        return {};
    return windowsErrorText(GetLastError());
#else
    struct stat info {};
    if (::fsync(fd) == 0)
        return {};
    const int error = errno;
    return ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) ? std::string() : systemErrorText(error);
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
void flushAndClose(int fd, const std::string& path)
{
    const std::string notFlushed = flushToDisk(fd);
    const bool closed = closeFile(fd) == 0;
    const int closeError = errno;
    if (!notFlushed.empty())
        throw FileError("Cannot write file " + quotedPath(path) + " to the disk. " + notFlushed);
    if (!closed)
        throw FileError("Cannot write file " + quotedPath(path) + " to the disk. " + systemErrorText(closeError));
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
    const int fd = openForLines(path);
    try {
        writeLinesTo(fd, lines, path);
    } catch (const FileError&) {
        closeFile(fd);
        throw;
    }
    flushAndClose(fd, path);
}

Kind kindAt(const std::string& path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Kind::Missing;
        throw FileError("Cannot read what stands at " + quotedPath(path) + ". " + windowsErrorText(error));
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return Kind::Device;
    return Kind::RegularFile;
#else
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Kind::Missing;
        throw FileError("Cannot read what stands at " + quotedPath(path) + ". " + systemErrorText(errno));
    }
    if (S_ISREG(info.st_mode))
        return Kind::RegularFile;
    if (S_ISLNK(info.st_mode))
        return Kind::Link;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISFIFO(info.st_mode))
        return Kind::Pipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return Kind::Device;
    return Kind::Other;
#endif
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Missing:
        return "missing";
    case Kind::RegularFile:
        return "a file";
    case Kind::Link:
        return "a symbolic link";
    case Kind::Folder:
        return "a folder";
    case Kind::Pipe:
        return "a named pipe";
    case Kind::Device:
        return "a device";
    case Kind::Other:
        break;
    }
    return "a socket or other special file";
}

std::string readRegularFile(const std::string& path, std::size_t limit)
{
    // Told apart before opening, so that no device or pipe is ever opened; the open and the check of
    // what was opened make sure that nothing took its place meanwhile.
    const Kind kind = kindAt(path);
    if (kind == Kind::Missing)
        throw FileError("Cannot open file " + quotedPath(path) + ". " + systemErrorText(ENOENT));
    if (kind != Kind::RegularFile)
        throw notAFile(path, kind);
    std::string bytes(limit, '\0');
#ifdef _WIN32
    const HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw FileError("Cannot open file " + quotedPath(path) + ". " + windowsErrorText(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    std::size_t read = 0;
    bool readFailed = false;
    while (regular && read < limit) {
        DWORD n = 0;
        if (!ReadFile(handle, bytes.data() + read, static_cast<DWORD>(limit - read), &n, nullptr)) {
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        read += n;
    }
    const DWORD readError = GetLastError();
    CloseHandle(handle);
    if (!regular)
        throw notAFile(path, Kind::Other);
    if (readFailed)
        throw FileError("Cannot read file " + quotedPath(path) + ". " + windowsErrorText(readError));
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            throw notAFile(path, Kind::Link);
        throw FileError("Cannot open file " + quotedPath(path) + ". " + systemErrorText(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        const Kind now = kindAt(path);
        throw notAFile(path, now == Kind::RegularFile ? Kind::Other : now);
    }
    std::size_t read = 0;
    while (read < limit) {
        const ssize_t n = ::read(fd, bytes.data() + read, limit - read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw FileError("Cannot read file " + quotedPath(path) + ". " + systemErrorText(error));
        }
        if (n == 0)
            break;
        read += static_cast<std::size_t>(n);
    }
    ::close(fd);
#endif
    bytes.resize(read);
    return bytes;
}

void makeFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(text::pathFromUtf8(path), error);
    if (error)
        throw FileError("Cannot create folder " + quotedPath(path) + ". " + withoutTrailingStops(error.message()));
}

void requireFolderOf(const std::string& path)
{
    std::error_code error;
    const auto folder = text::pathFromUtf8(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw FileError("Cannot create file " + quotedPath(path) + ". "
                        + (error ? withoutTrailingStops(error.message()) : systemErrorText(ENOTDIR)));
#ifndef _WIN32
    // A folder the user may not write to is told now, before anything changes, rather than when
    // the script is written.
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
        throw FileError("Cannot create file " + quotedPath(path) + ". " + systemErrorText(errno));
#endif
}

void clearRegularFile(const std::string& path)
{
    const Kind kind = kindAt(path);
    if (kind == Kind::Missing)
        return;
    if (kind != Kind::RegularFile)
        throw notAFile(path, kind);
    if (!removeEntry(path, kind))
        throw FileError("Cannot delete file " + quotedPath(path) + ". " + removeErrorText());
}

StagedScript::StagedScript(std::string path) : path_(std::move(path)), temporaryPath_(temporaryPathOf(path_)) {}

StagedScript::~StagedScript()
{
    if (fd_ >= 0)
        closeFile(fd_);
    // Only the file this script made is removed, and only while a file stands there. A destructor
    // must not throw: a temporary file that cannot even be named is left for the next run, which
    // removes it before its first reset.
    if (created_ && !placed_) {
        try {
            if (kindAt(temporaryPath_) == Kind::RegularFile)
                removeEntry(temporaryPath_, Kind::RegularFile);
        } catch (const std::exception&) {
        }
    }
}

std::string StagedScript::temporaryPathOf(const std::string& path)
{
    return path + ".tmp";
}

void StagedScript::write(const std::vector<std::string>& lines)
{
    fd_ = createNew(temporaryPath_);
    // Taken meanwhile: only a file or a link is made way for, once; a second loss of the race, or
    // anything else there, gives up. What stands there is looked at whatever the error, as systems
    // differ in the error a folder in the way gives.
    if (fd_ < 0) {
        const int error = errno;
        const Kind kind = kindAt(temporaryPath_);
        if (kind != Kind::RegularFile && kind != Kind::Link && kind != Kind::Missing)
            throw notAFile(temporaryPath_, kind);
        if (kind != Kind::Missing) {
            if (!removeEntry(temporaryPath_, kind))
                throw FileError("Cannot delete file " + quotedPath(temporaryPath_) + ". " + removeErrorText());
            fd_ = createNew(temporaryPath_);
        } else {
            errno = error;
        }
    }
    if (fd_ < 0)
        throw FileError("Cannot create file " + quotedPath(temporaryPath_) + ". " + systemErrorText(errno));
    created_ = true;
    writeLinesTo(fd_, lines, temporaryPath_);
}

void StagedScript::flush()
{
    const int fd = fd_;
    fd_ = -1;
    flushAndClose(fd, temporaryPath_);
}

void StagedScript::moveIntoPlace()
{
    replaceAtomically(temporaryPath_, path_);
    placed_ = true;
}

} // namespace scriptfile
