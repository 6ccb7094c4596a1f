// update-toval and its batch file (UpdateToval.sh, or UpdateToval.bat on Windows) against the
// stand-in: the tool's one rename statement applied to a database whose dates were reset, and every
// other script or database refused with a non-zero exit, a message that says why, and the server's
// databases untouched.

#include "db/Connection.h"
#include "rules/Messages.h"
#include "rules/Statements.h"
#include "tests/support/Environment.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
#define NULL_DEVICE "NUL"
#define NEWLINE "\r\n"
#else
#define NULL_DEVICE "/dev/null"
#define NEWLINE "\n"
#endif

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Last year's database, reset for 1405 by the year change; another year's, never reset; and one whose
// name a rename to "Toval1405x" would take.
const std::string resetFor1405 = std::string(testsupport::productTables)
    + "INSERT INTO SR (srdat) VALUES ('1405/01/01'), ('1405/01/01'); INSERT INTO SK (skdat) VALUES ('1405/01/01');"
      "INSERT INTO buy_title (datefact) VALUES ('1405/01/01');";
const std::string notReset = std::string(testsupport::productTables) + "INSERT INTO SR (srdat) VALUES ('1403/05/06');";

const std::string toolsLine = "EXEC sp_renamedb @dbname =Toval1404,@newname = Toval1405b";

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
        server.createDatabase("Toval1404", resetFor1405);
        server.createDatabase("Toval1403", notReset);
        server.createDatabase("Toval1405x", notReset);
        testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
        testsupport::setEnvironment("CHANGEYEAR_SCRIPT_DIR", scriptDir.path().string());
    }
    void TearDown() override
    {
        testsupport::unsetEnvironment("CHANGEYEAR_SCRIPT_DIR");
    }

    void writeScript(const std::string& bytes) const
    {
        std::ofstream(scriptDir / "UpdateToval.sql", std::ios::binary) << bytes;
    }

    // Nothing renamed, nothing deleted: the files of the server as the fixture made them.
    void expectServerUntouched() const
    {
        for (const char* name : {"Toval1404", "Toval1403", "Toval1405x"})
            EXPECT_TRUE(server.databaseExists(name)) << name;
        for (const char* name : {"Toval1405", "Toval1405b", "Toval1405c"})
            EXPECT_FALSE(server.databaseExists(name)) << name;
        EXPECT_EQ(server.queryFile("Toval1403", "SELECT srdat FROM SR"), (Rows{{"1403/05/06"}}));
        EXPECT_EQ(server.queryFile("Toval1404", "SELECT srdat FROM SR"), (Rows{{"1405/01/01"}, {"1405/01/01"}}));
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

    // Standard input is empty, so a pause of the batch file ends at once.
    static RunResult run(const std::string& command, bool withErrors = true)
    {
        RunResult result{-1, {}};
        FILE* pipe = start(command + " <" NULL_DEVICE + (withErrors ? " 2>&1" : " 2>" NULL_DEVICE));
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            result.output += buffer.data();
        result.exitCode = finish(pipe);
        return result;
    }

    // The batch file as an operator's shortcut would run it, without its closing pause.
    static std::string batchFile()
    {
#ifdef _WIN32
        return quoted(UPDATE_TOVAL_BATCH) + " /nopause";
#else
        return "sh " + quoted(UPDATE_TOVAL_BATCH);
#endif
    }

    testsupport::StandIn server;
    testsupport::TemporaryFolder scriptDir{"companion"};
};

TEST_F(Companion, BatchFileRenamesTheDatabaseAndPrintsTheServersAnswer)
{
    writeScript(toolsLine + "\r\n");
    const auto result = run(batchFile());
#ifdef _WIN32
    const std::string newline = "\r\n";
#else
    const std::string newline = "\n";
#endif
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "The database name 'Toval1405b' has been set." + newline);
    EXPECT_TRUE(server.databaseExists("Toval1405b"));
    EXPECT_FALSE(server.databaseExists("Toval1404"));
    EXPECT_EQ(server.queryFile("Toval1405b", "SELECT srdat FROM SR"), (Rows{{"1405/01/01"}, {"1405/01/01"}}));
}

// The tool's line plus a statement of someone else's: the batch file fails and nothing is run.
TEST_F(Companion, BatchFileRefusesAStatementAfterTheRename)
{
    writeScript(toolsLine + "; DELETE FROM SR\r\n");
    const auto result = run(batchFile());
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("holds more than the rename statement on its line: \"; DELETE FROM SR\""),
              std::string::npos)
        << result.output;
    expectServerUntouched();
}

// The operator runs the batch file a second time after it succeeded: the rename is found applied,
// said so, exit code 0, and nothing changes.
TEST_F(Companion, SaysARenameAlreadyAppliedWasApplied)
{
    writeScript(toolsLine + "\r\n");
    ASSERT_EQ(run(batchFile()).exitCode, 0);

    const auto again = run(batchFile());

    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.rfind(std::string(rules::messages::renameAlreadyApplied) + NEWLINE, 0), 0u) << again.output;
    EXPECT_NE(again.output.find("The rename was already applied: Toval1404 is named Toval1405b on this server, with "
                                "its dates reset. Nothing more to do."),
              std::string::npos)
        << again.output;
    EXPECT_EQ(again.output.find("connection"), std::string::npos) << again.output;
    EXPECT_TRUE(server.databaseExists("Toval1405b"));
    EXPECT_FALSE(server.databaseExists("Toval1404"));
}

TEST_F(Companion, TakesTheServerNameAsItsArgument)
{
    writeScript(toolsLine + "\r\n");
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the stand-in's address is given in CHANGEYEAR_ODBC, which wins over the argument";
#endif
    testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSettingWithoutServer());
    // Another loopback address, where nothing listens: no name for a resolver to look up.
    const auto unknown = run(quoted(UPDATE_TOVAL) + " 127.0.0.2");
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_TRUE(server.databaseExists("Toval1404"));

    const auto local = run(quoted(UPDATE_TOVAL) + " 127.0.0.1");
    EXPECT_EQ(local.exitCode, 0) << local.output;
    EXPECT_TRUE(server.databaseExists("Toval1405b"));
}

// The tool's own bytes, and the same with a bare line feed or blank lines after it, are applied.
class CompanionApplies : public Companion, public testing::WithParamInterface<std::pair<const char*, std::string>> {};

TEST_P(CompanionApplies, TheToolsStatement)
{
    writeScript(GetParam().second);
    const auto result = run(quoted(UPDATE_TOVAL));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("The database name 'Toval1405b' has been set."), std::string::npos) << result.output;
    EXPECT_TRUE(server.databaseExists("Toval1405b"));
    EXPECT_FALSE(server.databaseExists("Toval1404"));
}

INSTANTIATE_TEST_SUITE_P(Scripts, CompanionApplies, testing::Values(
    std::pair{"ToolsExactBytes", toolsLine + "\r\n"},
    std::pair{"LineFeedAlone", toolsLine + "\n"},
    std::pair{"BlankLinesAfter", toolsLine + "\r\n\r\n\r\n"},
    std::pair{"BlankLinesOfBlanksAfter", toolsLine + "\n  \n\t\n"},
    std::pair{"LastBlankLineUnended", toolsLine + "\r\n  "}
), [](const auto& info) { return std::string(info.param.first); });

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
    writeScript(toolsLine + "\r\n");
    const auto out = run(quoted(UPDATE_TOVAL) + " " + c.arguments, false);
    const auto all = run(quoted(UPDATE_TOVAL) + " " + c.arguments);
    EXPECT_EQ(out.exitCode, c.exitCode) << all.output;
    if (*c.expectedStdout == '\0')
        EXPECT_EQ(out.output, "");
    else
        EXPECT_NE(out.output.find(c.expectedStdout), std::string::npos) << out.output;
    EXPECT_NE(all.output.find(c.expectedStderr), std::string::npos) << all.output;
    expectServerUntouched();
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
        writeScript(toolsLine + "\r\n");
    // The key comes from an empty input, at once.
    const auto result = run(quoted(UPDATE_TOVAL_BATCH) + " " + c.arguments);
    EXPECT_EQ(result.exitCode == 0, c.renamed) << result.output;
    EXPECT_EQ(server.databaseExists("Toval1405b"), c.renamed);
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
    std::optional<std::string> script;  // none: no script file at all
    const char* expectedMessage;        // a part of what it prints
    int exitCode;                       // 2: refused before connecting; 1: refused on the server
    bool holdDatabaseOpen = false;
};

class CompanionRefuses : public Companion, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CompanionRefuses, WithANonZeroExitAndTheServerUntouched)
{
    const auto& c = GetParam();
    if (c.script)
        writeScript(*c.script);

    db::Connection user;
    if (c.holdDatabaseOpen) {
        user.setConnectionString(rules::databaseConnectionString("Toval1404", "127.0.0.1"));
        user.open();
    }

    const auto result = run(quoted(UPDATE_TOVAL));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.expectedMessage), std::string::npos) << result.output;
    if (c.exitCode == 2) {
        EXPECT_NE(result.output.find("nothing was sent to the server"), std::string::npos) << result.output;
    }
    // The operator reads first, in Persian, whether anything was sent and what to do.
    const std::string_view persian =
        c.exitCode == 2 ? rules::messages::scriptRefused : rules::messages::renameRefused;
    EXPECT_EQ(result.output.rfind(std::string(persian) + NEWLINE, 0), 0u) << result.output;
    // The link to the server stays whole in every case: no refusal may be told as its loss.
    EXPECT_EQ(result.output.find("connection to the server was lost"), std::string::npos) << result.output;
    expectServerUntouched();
}

const std::string renamePrefix = "EXEC sp_renamedb @dbname =Toval1404,@newname = ";

INSTANTIATE_TEST_SUITE_P(Cases, CompanionRefuses, testing::Values(
    RefusalCase{"ScriptMissing", std::nullopt, "Cannot open file \"", 2},
    RefusalCase{"ScriptEmpty", "", "holds no statement", 2},
    RefusalCase{"ScriptOfBlankLines", "\r\n  \r\n", "holds no statement", 2},
    RefusalCase{"SecondStatementAfterSemicolon", toolsLine + "; DELETE FROM SR\r\n",
                "holds more than the rename statement on its line: \"; DELETE FROM SR\"", 2},
    RefusalCase{"UseOfAnotherDatabaseOnTheLine", renamePrefix + "Toval1405; USE Toval1403; DELETE FROM SR\r\n",
                "holds more than the rename statement on its line: \"; USE Toval1403; DELETE FROM SR\"", 2},
    RefusalCase{"SecondLine", toolsLine + "\r\nEXEC sp_renamedb @dbname =Toval1403,@newname = Toval1405c\r\n",
                "holds more than one line: line 2 is \"EXEC sp_renamedb @dbname =Toval1403,@newname = Toval1405c\"", 2},
    RefusalCase{"StatementAfterABlankLine", toolsLine + "\r\n\r\nDELETE FROM SR\r\n",
                "holds more than one line: line 3 is \"DELETE FROM SR\"", 2},
    RefusalCase{"DmlOnly", "DELETE FROM SR\r\n",
                "does not begin with \"EXEC sp_renamedb @dbname =\" but with \"DELETE FROM SR\"", 2},
    RefusalCase{"Use", "USE Toval1403\r\n", "does not begin with \"EXEC sp_renamedb @dbname =\" but with \"USE Toval1403\"", 2},
    RefusalCase{"RenameWithoutItsNewName", "EXEC sp_renamedb @dbname =Toval1404\r\n",
                "does not go on with \",@newname = \" after the name of the database", 2},
    RefusalCase{"NewNameOf129Characters", renamePrefix + "Toval1405" + std::string(120, 'a') + "\r\n",
                "names a database of 129 characters, more than the 128 a name may have", 2},
    RefusalCase{"NameNotPlain", "EXEC sp_renamedb @dbname =Toval-1404,@newname = Toval1405\r\n",
                "names \"Toval-1404\", which is not a plain name", 2},
    RefusalCase{"NonAsciiByte", renamePrefix + "Toval1405\xC3\xA9\r\n", "holds 0xC3 at byte 57, which is not plain ASCII text", 2},
    RefusalCase{"CarriageReturnAlone", toolsLine + "\rDELETE FROM SR\r\n", "holds 0x0D at byte 58", 2},
    RefusalCase{"NoLineEnd", toolsLine, "ends without a line end after the rename statement", 2},
    RefusalCase{"NewNameWithoutYear", renamePrefix + "Payroll1405\r\n", "renames to \"Payroll1405\", which carries no year", 2},
    RefusalCase{"NewNameWithAYearOfALeadingZero", renamePrefix + "Toval01405\r\n", "which carries no year from 1391 to 1500", 2},
    // Blank lines alone would be let be: the size is what refuses it, before it is read whole.
    RefusalCase{"TenMegabyteFile", toolsLine + "\r\n" + std::string(10 << 20, '\n'), "is larger than 4096 bytes", 2},
    RefusalCase{"NameOfAMegabyte", renamePrefix + "Toval1405" + std::string(1 << 20, 'a') + "\r\n", "is larger than 4096 bytes", 2},
    RefusalCase{"DatabaseNotReset", "EXEC sp_renamedb @dbname =Toval1403,@newname = Toval1405c\r\n",
                "Refused: the database Toval1403 on this server holds dates other than 1405/01/01, the first day of "
                "the year that its new name Toval1405c carries, in 1 row of SR.", 1},
    RefusalCase{"DatabaseInUse", toolsLine + "\r\n",
                "The database could not be exclusively locked to perform the operation.", 1, true},
    RefusalCase{"NewNameTaken", renamePrefix + "Toval1405x\r\n",
                "Database 'Toval1405x' already exists. Choose a different database name.", 1},
    RefusalCase{"DatabaseNotOnTheServer", "EXEC sp_renamedb @dbname =Toval1402,@newname = Toval1405c\r\n",
                "Refused: there is no database Toval1402 on the server \".\" (nor Toval1405c). Nothing was renamed: "
                "give UpdateToval the server the year change ran on", 1},
    RefusalCase{"OnlyTheNewNameThereNotReset", "EXEC sp_renamedb @dbname =Toval1402,@newname = Toval1403\r\n",
                "Refused: there is no database Toval1402 on the server \".\", and Toval1403 there holds dates other "
                "than 1403/01/01 in 1 row of SR, so it is not the one this script renames", 1}
), [](const auto& info) { return std::string(info.param.name); });

// What stands at the script's name is no file: a link (to a valid script elsewhere), a folder, a
// pipe or a device is neither followed nor read nor waited on, but refused before connecting, naming
// what it is; a run after it is replaced by the tool's script renames.
struct NoFileCase {
    const char* name;
    std::function<bool(const fs::path& at, const fs::path& elsewhere)> plant;  // false: cannot be made here
    const char* isWhat;
};

class CompanionRefusesNoFile : public Companion, public testing::WithParamInterface<NoFileCase> {};

TEST_P(CompanionRefusesNoFile, BeforeConnecting)
{
    const auto& c = GetParam();
    testsupport::TemporaryFolder elsewhere{"elsewhere"};
    const fs::path valid = elsewhere / "UpdateToval.sql";
    std::ofstream(valid, std::ios::binary) << toolsLine << "\r\n";
    const fs::path script = scriptDir / "UpdateToval.sql";
    if (!c.plant(script, valid))
        GTEST_SKIP() << "cannot be made here";

    const auto result = run(quoted(UPDATE_TOVAL));

    EXPECT_EQ(result.exitCode, 2) << result.output;
    // Built in place: "\"" + text draws a false warning of GCC 12.
    std::string said(1, '"');
    said += script.string() + "\" is " + c.isWhat + ", not a file: nothing was sent to the server";
    EXPECT_NE(result.output.find(said), std::string::npos) << result.output;
    expectServerUntouched();

    fs::remove_all(script);
    writeScript(toolsLine + "\r\n");
    EXPECT_EQ(run(quoted(UPDATE_TOVAL)).exitCode, 0);
    EXPECT_TRUE(server.databaseExists("Toval1405b"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionRefusesNoFile, testing::Values(
    NoFileCase{"Folder", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); }, "a folder"}
#ifndef _WIN32
    ,
    NoFileCase{"LinkToAValidScript",
               [](const fs::path& at, const fs::path& valid) { fs::create_symlink(valid, at); return true; },
               "a symbolic link"},
    NoFileCase{"Pipe", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0644) == 0; },
               "a named pipe"},
    // The null device's own number; only root may make a device node.
    NoFileCase{"Device", [](const fs::path& at, const fs::path&) {
                   return ::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; }, "a device"}
#endif
), [](const auto& info) { return std::string(info.param.name); });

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
    writeScript(toolsLine + "\r\n");
    const std::string setting = server.odbcSetting();
    testsupport::setEnvironment("CHANGEYEAR_ODBC", setting + ";WSID=ACCOUNTS-PC;APP=" + c.holderProgram);
    db::Connection holder;
    FILE* holderProcess = nullptr;
    if (c.releasedAfterMs > 0) {
        holderProcess = start(quoted(HOLD_DATABASE) + " Toval1404 " + std::to_string(c.releasedAfterMs));
        std::array<char, 16> line{};
        ASSERT_TRUE(holderProcess && std::fgets(line.data(), line.size(), holderProcess));
        ASSERT_EQ(std::string(line.data()).substr(0, 4), "held");
    } else {
        holder.setConnectionString(rules::databaseConnectionString("Toval1404", "127.0.0.1"));
        holder.open();
    }
    testsupport::setEnvironment("CHANGEYEAR_ODBC", setting);

    auto result = run(c.throughBatchFile ? batchFile() : quoted(UPDATE_TOVAL));
    if (holderProcess)
        finish(holderProcess);
    std::erase(result.output, '\r');

    EXPECT_EQ(result.exitCode == 0, c.renamed) << result.output;
    EXPECT_NE(result.output.find(c.expectedOutput), std::string::npos) << result.output;
    EXPECT_EQ(server.databaseExists("Toval1405b"), c.renamed);
    EXPECT_EQ(server.databaseExists("Toval1404"), !c.renamed);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionWithAHolder, testing::Values(
    HolderCase{"AnotherProgram", "Accounting", 0, false, false,
               "The database could not be exclusively locked to perform the operation.\n"
               "Toval1404 is in use by:\n  host ACCOUNTS-PC, program Accounting, login "},
    HolderCase{"AnotherProgramThroughTheBatchFile", "Accounting", 0, true, false,
               "  host ACCOUNTS-PC, program Accounting, login "},
    HolderCase{"TheToolEnding", "ChangeYearToval", 1500, true, true, "The database name 'Toval1405b' has been set."}
), [](const auto& info) { return std::string(info.param.name); });

// The script is right, but the server it is pointed at holds a database of that name whose dates
// were never reset, as when the year change ran against another server: refused, nothing renamed.
TEST_F(Companion, RefusesADatabaseOfThatNameThatWasNotReset)
{
    testsupport::StandIn other;
    other.createDatabase("Toval1404", std::string(testsupport::productTables)
                                          + "INSERT INTO SR (srdat) VALUES ('1404/03/03'), (NULL), ('1405/01/01');"
                                            "INSERT INTO SK (skdat) VALUES ('1405/01/01');"
                                            "INSERT INTO buy_title (datefact) VALUES ('1404/09/09');");
    writeScript(toolsLine + "\r\n");
    testsupport::setEnvironment("CHANGEYEAR_ODBC", other.odbcSetting());

    const auto refused = run(quoted(UPDATE_TOVAL));

    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("Refused: the database Toval1404 on this server holds dates other than 1405/01/01, "
                                  "the first day of the year that its new name Toval1405b carries, in 2 rows of SR "
                                  "and 1 row of buy_title. Its dates were not reset: the year change may have been "
                                  "run against another server"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(other.databaseExists("Toval1404"));
    EXPECT_FALSE(other.databaseExists("Toval1405b"));

    testsupport::setEnvironment("CHANGEYEAR_ODBC", server.odbcSetting());
    const auto applied = run(quoted(UPDATE_TOVAL));
    EXPECT_EQ(applied.exitCode, 0) << applied.output;
    EXPECT_TRUE(server.databaseExists("Toval1405b"));
}

} // namespace
