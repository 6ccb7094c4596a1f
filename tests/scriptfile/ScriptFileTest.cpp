#include "scriptfile/ScriptFile.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class ScriptFile : public testing::Test {
protected:
    std::string contents() const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testsupport::TemporaryFolder folder{"scriptfile"};
    std::string path = (folder / "UpdateToval.sql").string();
};

TEST_F(ScriptFile, WritesEachLineWithCrLfAndNothingElse)
{
    scriptfile::writeLines(path, {"EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391"});
    EXPECT_EQ(contents(), "EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391\r\n");
}

TEST_F(ScriptFile, ReplacesALongerFileInsteadOfAppending)
{
    std::ofstream(path, std::ios::binary) << std::string(500, 'x') << "\r\nold line\r\n";
    scriptfile::writeLines(path, {"new"});
    EXPECT_EQ(contents(), "new\r\n");
}

TEST_F(ScriptFile, MissingFolderGivesTheCreateMessageWithPathAndSystemText)
{
    const std::string missing = (folder / "absent" / "UpdateToval.sql").string();
    try {
        scriptfile::writeLines(missing, {"x"});
        FAIL() << "no error";
    } catch (const scriptfile::FileError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Cannot create file \"" + missing + "\". ", 0), 0u) << message;
        EXPECT_GT(message.size(), missing.size() + 22);
        EXPECT_NE(message.back(), '.');
        EXPECT_NE(message.back(), '\n');
    }
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ScriptFile, AFolderInTheWayCannotBeCreated)
{
    fs::create_directory(path);
    EXPECT_THROW(scriptfile::writeLines(path, {"x"}), scriptfile::FileError);
}

// Until it is moved, the script stands only under its temporary name; the move replaces what stood
// in its place, and a script never moved leaves neither file behind.
TEST_F(ScriptFile, StagedScriptTakesItsPlaceOnlyWhenMoved)
{
    const std::string temporary = scriptfile::StagedScript::temporaryPathOf(path);
    std::ofstream(path, std::ios::binary) << "old\r\n";
    {
        std::ofstream(temporary, std::ios::binary) << std::string(500, 'x');
        scriptfile::StagedScript script(path);
        script.write({"new"});
        script.flush();
        EXPECT_EQ(contents(), "old\r\n");
        std::ifstream in(temporary, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new\r\n");
        in.close();
        script.moveIntoPlace();
    }
    EXPECT_EQ(contents(), "new\r\n");
    EXPECT_FALSE(fs::exists(temporary));

    {
        scriptfile::StagedScript script(path);
        script.write({"never placed"});
        script.flush();
    }
    EXPECT_EQ(contents(), "new\r\n");
    EXPECT_FALSE(fs::exists(temporary));
}

#ifdef __linux__
TEST_F(ScriptFile, AShortWriteNamesTheFileAndTheSystemsReason)
{
    // /dev/full accepts the open and refuses every byte.
    try {
        scriptfile::writeLines("/dev/full", {"x"});
        FAIL() << "no error";
    } catch (const scriptfile::FileError& e) {
        EXPECT_STREQ(e.what(), "Cannot write file \"/dev/full\". No space left on device");
    }
}
#endif

} // namespace
