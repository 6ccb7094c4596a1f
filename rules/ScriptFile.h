#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace rules {

// A script file that could not be created ("Cannot create file "PATH". <system text>") or written
// in full ("Stream write error").
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the file, or empties it when it exists, and writes each line followed by CR LF, as bytes:
// no byte-order mark, nothing else. The file is held exclusively while it is written and closed at
// once. The path is UTF-8.
void writeLines(const std::string& path, const std::vector<std::string>& lines);

// Removes the file when it exists ("Cannot delete file "PATH". <system text>" when it cannot be).
void removeFile(const std::string& path);

} // namespace rules
