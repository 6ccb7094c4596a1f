#pragma once

// A fresh, empty folder of one test under the system's temporary folder, removed with all it holds
// when the test is done with it. Declared before what writes into it, so that on Windows every file
// in it is closed before it goes.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testsupport {

class TemporaryFolder {
public:
    // The folder's name begins with `prefix`, followed by a random number.
    explicit TemporaryFolder(const std::string& prefix)
        : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(std::random_device{}())))
    {
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;  // a folder already gone is what was wanted
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
