#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// The script's files throw scriptfile::FileError for a file that cannot be created, written in full,
// flushed, moved, removed or read, or that is no regular file, and std::filesystem::filesystem_error
// for a path the system cannot convert (the location of the script as well).
namespace scriptfile {

// A script file that could not be created ("Cannot create file "PATH". <system text>"), written in
// full ("Cannot write file "PATH". <system text>"), flushed, moved into place, removed or read, or
// that is not a regular file. The message names the path and the system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What stands at a path: the path itself, never what a link there points to.
enum class Kind { Missing, RegularFile, Link, Folder, Pipe, Device, Other };

// A FileError when the system cannot tell (a folder on the way that cannot be read).
Kind kindAt(const std::string& path);

// "a symbolic link", "a folder", "a named pipe", ... as a sentence names it.
const char* kindName(Kind kind);

// Reads at most `limit` bytes of the regular file at `path`, opened without following a link and
// without waiting on a pipe or device: anything else there is a FileError that says what it is
// ("PATH" is a symbolic link, not a file), before it is opened when that can be told.
std::string readRegularFile(const std::string& path, std::size_t limit);

// Makes the folder and those above it when missing ("Cannot create folder "PATH". <system text>").
void makeFolder(const std::string& path);

// The folder that is to hold the file at `path` is there (a link to a folder will do) and, on
// Linux, may be written to: else "Cannot create file "PATH". <system text>", as the file's creation
// would fail.
void requireFolderOf(const std::string& path);

// Makes way for a script at `path`: nothing there, or a regular file, which is removed. Anything else
// (a folder, a link, a pipe, a device) is left as it is and refused with a FileError that names it.
void clearRegularFile(const std::string& path);

// Creates the file, or empties it when it exists, and writes each line followed by CR LF, as bytes:
// no byte-order mark, nothing else. The file is held exclusively while it is written, flushed to the
// disk and closed at once. The path is UTF-8.
void writeLines(const std::string& path, const std::vector<std::string>& lines);

// A script that appears in its place in one step: written and flushed under a temporary name in the
// same folder, then moved over the place by one atomic replace (rename(2); on Windows a replacing,
// write-through move). Killed at any instant, the place holds either no script or the whole one.
class StagedScript {
public:
    explicit StagedScript(std::string path);
    // Removes the temporary file it made unless it was moved into place.
    ~StagedScript();
    StagedScript(const StagedScript&) = delete;
    StagedScript& operator=(const StagedScript&) = delete;

    // Beside the script, under a name the batch file never reads.
    static std::string temporaryPathOf(const std::string& path);

    // Creates the temporary file as a new file of its own, never through a link: when its name is
    // taken, what stands there is removed once (a regular file, or a link itself, never what it
    // points to) and the file is created again; anything else is a FileError that names it. Writes
    // the lines as writeLines does, holding it exclusively; flush() puts it on the disk and closes it.
    void write(const std::vector<std::string>& lines);
    void flush();
    // Replaces whatever file stands at the place by the flushed temporary file: a link there is
    // replaced itself, never what it points to.
    void moveIntoPlace();

    const std::string& temporaryPath() const { return temporaryPath_; }

private:
    std::string path_;
    std::string temporaryPath_;
    int fd_ = -1;
    bool created_ = false;
    bool placed_ = false;
};

} // namespace scriptfile
