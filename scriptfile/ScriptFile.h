#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The script's files throw scriptfile::FileError for a file that cannot be created, written in full,
// flushed, moved or removed, and std::filesystem::filesystem_error for a path the system cannot read
// or convert (the location of the script as well).
namespace scriptfile {

// A script file that could not be created ("Cannot create file "PATH". <system text>"), written in
// full or flushed ("Stream write error"), moved into place or removed.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the file, or empties it when it exists, and writes each line followed by CR LF, as bytes:
// no byte-order mark, nothing else. The file is held exclusively while it is written, flushed to the
// disk and closed at once. The path is UTF-8.
void writeLines(const std::string& path, const std::vector<std::string>& lines);

// Removes the file when it exists ("Cannot delete file "PATH". <system text>" when it cannot be).
void removeFile(const std::string& path);

// A script that appears in its place in one step: written and flushed under a temporary name in the
// same folder, then moved over the place by one atomic replace (rename(2); on Windows a replacing,
// write-through move). Killed at any instant, the place holds either no script or the whole one.
class StagedScript {
public:
    explicit StagedScript(std::string path);
    // Removes the temporary file unless it was moved into place.
    ~StagedScript();
    StagedScript(const StagedScript&) = delete;
    StagedScript& operator=(const StagedScript&) = delete;

    // Beside the script, under a name the batch file never reads.
    static std::string temporaryPathOf(const std::string& path);

    // Creates the temporary file (replacing one that an earlier run left) and writes the lines as
    // writeLines does, holding it exclusively; flush() puts it on the disk and closes it.
    void write(const std::vector<std::string>& lines);
    void flush();
    // Replaces whatever stands at the place by the flushed temporary file.
    void moveIntoPlace();

    const std::string& temporaryPath() const { return temporaryPath_; }

private:
    std::string path_;
    std::string temporaryPath_;
    int fd_ = -1;
    bool placed_ = false;
};

} // namespace scriptfile
