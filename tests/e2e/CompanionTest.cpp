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

#ifdef _WIN32
#define NULL_DEVICE "NUL"
#else
#define NULL_DEVICE "/dev/null"
#endif

namespace {

const char* productTables = "CREATE TABLE SR (srdat TEXT); CREATE TABLE SK (skdat TEXT);"
                            "CREATE TABLE buy_title (datefact TEXT); INSERT INTO SR VALUES ('1390/05/06');";

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

struct RunResult {
    int exitCode;
    std::string output;  // standard output, and standard error with it unless asked otherwise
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

    // Starts a command whose standard output is read from the stream returned.
    static FILE* start(const std::string& command)
    {
#ifdef _WIN32
        // Through cmd.exe, which wants the whole line quoted once more.
        return _popen(("\"" + command + "\"").c_str(), "rb");
#else
        return popen(command.c_str(), "r");
#endif
    }

    // Waits for a started command to end; its exit code.
    static int finish(FILE* pipe)
    {
#ifdef _WIN32
        return _pclose(pipe);
#else
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

    static RunResult run(const std::string& command, bool withErrors = true)
    {
        RunResult result{-1, {}};
        FILE* pipe = start(command + (withErrors ? " 2>&1" : " 2>" NULL_DEVICE));
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            result.output += buffer.data();
        result.exitCode = finish(pipe);
        return result;
    }

    testsupport::StandIn server;
    fs::path scriptDir;
};

TEST_F(Companion, BatchFileRenamesTheDatabaseAndPrintsTheServersAnswer)
{
    writeScript("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392b\r\n");
#ifdef _WIN32
    const auto result = run(quoted(UPDATE_TOVAL_BATCH) + " /nopause");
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

// The options: --help and --version answer on standard output and change nothing; anything else
// that is not a server name is refused with the usage and exit code 2, before any connection.
struct OptionCase {
    const char* name;
    const char* arguments;
    int exitCode;
    const char* expectedStdout;  // a part of what it prints there; empty: nothing at all
    const char* expectedStderr;  // a part of what it prints there
};

class CompanionOptions : public Companion, public testing::WithParamInterface<OptionCase> {};

TEST_P(CompanionOptions, AnswerOrRefuseWithoutTouchingTheServer)
{
    const auto& c = GetParam();
    writeScript("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392\r\n");
    const auto out = run(quoted(UPDATE_TOVAL) + " " + c.arguments, false);
    const auto all = run(quoted(UPDATE_TOVAL) + " " + c.arguments);
    EXPECT_EQ(out.exitCode, c.exitCode) << all.output;
    if (*c.expectedStdout == '\0')
        EXPECT_EQ(out.output, "");
    else
        EXPECT_NE(out.output.find(c.expectedStdout), std::string::npos) << out.output;
    EXPECT_NE(all.output.find(c.expectedStderr), std::string::npos) << all.output;
    EXPECT_TRUE(server.databaseExists("Toval1390"));
    EXPECT_FALSE(server.databaseExists("Toval1392"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionOptions, testing::Values(
    OptionCase{"Help", "--help", 0, "usage: update-toval [SERVER]", ""},
    OptionCase{"ShortHelp", "-h", 0, "usage: update-toval [SERVER]", ""},
    OptionCase{"Version", "--version", 0, "update-toval " CHANGEYEAR_VERSION, ""},
    OptionCase{"UnknownOption", "--bogus", 2, "", "unknown option --bogus"},
    OptionCase{"UnknownShortOption", "-x 127.0.0.1", 2, "", "usage: update-toval [SERVER]"},
    OptionCase{"TwoServers", "127.0.0.1 127.0.0.1", 2, "", "usage: update-toval [SERVER]"}
), [](const auto& info) { return std::string(info.param.name); });

// UpdateToval.bat waits for a key at the end, after a rename as after a refusal, unless told not to;
// the server name may stand before or after the switch.
struct BatchWaitCase {
    const char* name;
    const char* arguments;
    bool scriptThere;
    bool renamed;
    bool waits;
};

class BatchFileWaits : public Companion, public testing::WithParamInterface<BatchWaitCase> {};

TEST_P(BatchFileWaits, ForAKeyUnlessToldNotTo)
{
#ifndef _WIN32
    GTEST_SKIP() << "only the Windows batch file waits for a key";
#else
    const auto& c = GetParam();
    if (c.scriptThere)
        writeScript("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392\r\n");
    // The key comes from an empty input, at once.
    const auto result = run(quoted(UPDATE_TOVAL_BATCH) + " " + c.arguments + " <NUL");
    EXPECT_EQ(result.exitCode == 0, c.renamed) << result.output;
    EXPECT_EQ(server.databaseExists("Toval1392"), c.renamed);
    EXPECT_EQ(result.output.find("Press any key") != std::string::npos, c.waits) << result.output;
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchFileWaits, testing::Values(
    BatchWaitCase{"AfterARename", "", true, true, true},
    BatchWaitCase{"AfterARefusal", "", false, false, true},
    BatchWaitCase{"WithTheServerNamed", "127.0.0.1", true, true, true},
    BatchWaitCase{"NotWhenToldNot", "/nopause", true, true, false},
    BatchWaitCase{"NotWhenToldNotAfterTheServer", "127.0.0.1 /NOPAUSE", true, true, false},
    BatchWaitCase{"NotAfterARefusalWhenToldNot", "/nopause 127.0.0.1", false, false, false}
), [](const auto& info) { return std::string(info.param.name); });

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

// A database in use: the rename is refused naming each other connection, unless the only holder is
// the tool itself, ending: then it waits for the tool and renames. A holder that lets go during the
// run is another process (hold-database), as the ending tool is: a connection of the test's own would
// stay open in every program the test starts.
struct HolderCase {
    const char* name;
    const char* holderProgram;  // the application name the holding connection gives the server
    int releasedAfterMs;        // when the holder closes its connection; 0: not before the end
    bool throughBatchFile;
    bool renamed;
    const char* expectedOutput;  // a part of what it prints
};

class CompanionWithAHolder : public Companion, public testing::WithParamInterface<HolderCase> {};

TEST_P(CompanionWithAHolder, NamesTheHoldersOrWaitsForTheEndingTool)
{
    const auto& c = GetParam();
    writeScript("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1392\r\n");
    const std::string setting = server.odbcSetting();
    testsupport::setEnvironment("CHANGEYEAR_ODBC", setting + ";WSID=ACCOUNTS-PC;APP=" + c.holderProgram);
    db::Connection holder;
    FILE* holderProcess = nullptr;
    if (c.releasedAfterMs > 0) {
        holderProcess = start(quoted(HOLD_DATABASE) + " Toval1390 " + std::to_string(c.releasedAfterMs));
        std::array<char, 16> line{};
        ASSERT_TRUE(holderProcess && std::fgets(line.data(), line.size(), holderProcess));
        ASSERT_EQ(std::string(line.data()).substr(0, 4), "held");
    } else {
        holder.setConnectionString(rules::databaseConnectionString("Toval1390", "."));
        holder.open();
    }
    testsupport::setEnvironment("CHANGEYEAR_ODBC", setting);

#ifdef _WIN32
    const std::string batch = quoted(UPDATE_TOVAL_BATCH) + " /nopause";
#else
    const std::string batch = "sh " + quoted(UPDATE_TOVAL_BATCH);
#endif
    auto result = run(c.throughBatchFile ? batch : quoted(UPDATE_TOVAL));
    if (holderProcess)
        finish(holderProcess);
    std::erase(result.output, '\r');

    EXPECT_EQ(result.exitCode == 0, c.renamed) << result.output;
    EXPECT_NE(result.output.find(c.expectedOutput), std::string::npos) << result.output;
    EXPECT_EQ(server.databaseExists("Toval1392"), c.renamed);
    EXPECT_EQ(server.databaseExists("Toval1390"), !c.renamed);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionWithAHolder, testing::Values(
    HolderCase{"AnotherProgram", "Accounting", 0, false, false,
               "The database could not be exclusively locked to perform the operation.\n"
               "Toval1390 is in use by:\n  host ACCOUNTS-PC, program Accounting, login "},
    HolderCase{"AnotherProgramThroughTheBatchFile", "Accounting", 0, true, false,
               "  host ACCOUNTS-PC, program Accounting, login "},
    HolderCase{"TheToolEnding", "ChangeYearToval", 1500, true, true, "The database name 'Toval1392' has been set."}
), [](const auto& info) { return std::string(info.param.name); });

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
