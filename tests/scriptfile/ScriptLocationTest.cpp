#include "scriptfile/ScriptLocation.h"
#include "tests/support/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each case sets CHANGEYEAR_SCRIPT_DIR as it likes; the test program's own value comes back after.
class ScriptLocation : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv("CHANGEYEAR_SCRIPT_DIR"))
            previous_ = value;
    }
    void TearDown() override
    {
        if (previous_)
            testsupport::setEnvironment("CHANGEYEAR_SCRIPT_DIR", *previous_);
        else
            testsupport::unsetEnvironment("CHANGEYEAR_SCRIPT_DIR");
    }

private:
    std::optional<std::string> previous_;
};

struct NamedFolderCase {
    const char* folder;
    const char* path;  // '|' stands for the platform's separator
};

class NamedFolder : public ScriptLocation, public testing::WithParamInterface<NamedFolderCase> {};

std::string withNativeSeparators(std::string path)
{
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    for (char& c : path)
        if (c == '|')
            c = separator;
    return path;
}

TEST_P(NamedFolder, HoldsTheScriptUnderItsNameWithNativeSeparators)
{
    testsupport::setEnvironment("CHANGEYEAR_SCRIPT_DIR", GetParam().folder);
    EXPECT_EQ(scriptfile::scriptPath(), withNativeSeparators(GetParam().path));
    EXPECT_FALSE(scriptfile::scriptInStateFolder());
}

INSTANTIATE_TEST_SUITE_P(Folders, NamedFolder, testing::Values(
    NamedFolderCase{"scripts", "scripts|UpdateToval.sql"},
    NamedFolderCase{"scripts/today", "scripts|today|UpdateToval.sql"},
    NamedFolderCase{"scripts/", "scripts|UpdateToval.sql"},
    NamedFolderCase{"\xd8\xb3\xd8\xa7\xd9\x84", "\xd8\xb3\xd8\xa7\xd9\x84|UpdateToval.sql"}
));

// The build tree is writable, so the script lies beside this very program, as beside the tool.
TEST_F(ScriptLocation, WithoutANamedFolderLiesBesideTheProgram)
{
    testsupport::unsetEnvironment("CHANGEYEAR_SCRIPT_DIR");
    const fs::path script(scriptfile::scriptPath());
    EXPECT_EQ(script.filename(), "UpdateToval.sql");
    EXPECT_TRUE(fs::exists(script.parent_path() / SCRIPTFILE_TEST_PROGRAM)) << script;
    EXPECT_FALSE(scriptfile::scriptInStateFolder());
}

} // namespace
