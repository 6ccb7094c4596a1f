// update-toval and its batch file (UpdateToval.sh, or UpdateToval.bat on Windows) against the
// stand-in: the rename applied, and each refusal with a non-zero exit, the server's (or our) message,
// and the database untouched.

#include "db/Connection.h"
#include "rules/Statements.h"
#include "tests/support/Environment.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

const char* productTables = "CREATE TABLE SR (srdat TEXT); CREATE TABLE SK (skdat TEXT);"
                            "CREATE TABLE buy_title (datefact TEXT); INSERT INTO SR VALUES ('1390/05/06');";

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

struct RunResult {
    int exitCode;
    std::string output;  // standard output and standard error together
};

class Companion : public testing::Test {
protected:
    void SetUp() override
    {
        server.createDatabase("Toval1390", productTables);
        server.createDatabase("Toval1391", productTables);
        scriptDir = fs::temp_directory_path() / ("companion-" + std::to_string(std::random_device{}()));
        fs::create_directories(scriptDir);
        testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
        testsupport::setEnvironment("CHANGEYEAR_SCRIPT_DIR", scriptDir.string());
    }
    void TearDown() override
    {
        testsupport::unsetEnvironment("CHANGEYEAR_SCRIPT_DIR");
        fs::remove_all(scriptDir);
    }

    void writeScript(const std::string& bytes) const
    {
        std::ofstream(scriptDir / "UpdateToval.sql", std::ios::binary) << bytes;
    }

    static RunResult run(const std::string& command)
    {
        RunResult result{-1, {}};
#ifdef _WIN32
        // Through cmd.exe, which wants the whole line quoted once more.
        FILE* pipe = _popen(("\"" + command + " 2>&1\"").c_str(), "rb");
#else
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
#endif
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            result.output += buffer.data();
#ifdef _WIN32
        result.exitCode = _pclose(pipe);
#else
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        return result;
    }

    testsupport::StandIn server;
    fs::path scriptDir;
};

TEST_F(Companion, BatchFileRenamesTheDatabaseAndPrintsTheServersAnswer)
{
    writeScript("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392b\r\n");
#ifdef _WIN32
    const auto result = run(quoted(UPDATE_TOVAL_BATCH));
    const std::string newline = "\r\n";
#else
    const auto result = run("sh " + quoted(UPDATE_TOVAL_BATCH));
    const std::string newline = "\n";
#endif
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "The database name 'Toval1392b' has been set." + newline);
    EXPECT_TRUE(server.databaseExists("Toval1392b"));
    EXPECT_FALSE(server.databaseExists("Toval1390"));
    EXPECT_EQ(server.queryFile("Toval1392b", "SELECT srdat FROM SR"), (std::vector<std::vector<std::string>>{{"1390/05/06"}}));
}

TEST_F(Companion, TakesTheServerNameAsItsArgument)
{
    writeScript("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392\r\n");
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the stand-in's address is given in CHANGEYEAR_ODBC, which wins over the argument";
#endif
    testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSettingWithoutServer());
    // Another loopback address, where nothing listens: no name for a resolver to look up.
    const auto unknown = run(quoted(UPDATE_TOVAL) + " 127.0.0.2");
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_TRUE(server.databaseExists("Toval1390"));

    const auto local = run(quoted(UPDATE_TOVAL) + " 127.0.0.1");
    EXPECT_EQ(local.exitCode, 0) << local.output;
    EXPECT_TRUE(server.databaseExists("Toval1392"));
}

struct RefusalCase {
    const char* name;
    const char* script;          // nullptr: no script file at all
    bool holdDatabaseOpen;
    const char* expectedMessage; // a part of what it prints
};

class CompanionRefuses : public Companion, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CompanionRefuses, WithANonZeroExitAndTheDatabaseUntouched)
{
    const auto& c = GetParam();
    if (c.script)
        writeScript(c.script);

    db::Connection user;
    if (c.holdDatabaseOpen) {
        user.setConnectionString(rules::databaseConnectionString("Toval1390", "127.0.0.1"));
        user.open();
    }

    const auto result = run(quoted(UPDATE_TOVAL));
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(c.expectedMessage), std::string::npos) << result.output;
    EXPECT_TRUE(server.databaseExists("Toval1390"));
    EXPECT_TRUE(server.databaseExists("Toval1391"));
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT srdat FROM SR"), (std::vector<std::vector<std::string>>{{"1390/05/06"}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionRefuses, testing::Values(
    RefusalCase{"ScriptMissing", nullptr, false, "Cannot open file \""},
    RefusalCase{"ScriptEmpty", "", false, "holds no statement"},
    RefusalCase{"ScriptOfBlankLines", "\r\n  \r\n", false, "holds no statement"},
    RefusalCase{"DatabaseInUse", "EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392\r\n", true,
                "The database could not be exclusively locked to perform the operation."},
    RefusalCase{"NewNameTaken", "EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391\r\n", false,
                "Database 'Toval1391' already exists. Choose a different database name."}
), [](const auto& info) { return std::string(info.param.name); });

} // namespace
