// The year change killed at each of its moments around the commit, as a power cut or a crash would
// end it: a real process (year-change-process), stopped at the named moment, killed with SIGKILL
// from outside. Whatever the moment, the script stands in its place only beside reset dates; and
// running the change again on the same database completes the work.

#include "SampleYear.h"

#include "devtools/Process.h"
#include "rules/Statements.h"
#include "tests/support/StandIn.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

using sampleyear::oldDates;
const Rows resetDates = sampleyear::datesOf("1404/01/01");

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Finished {
    int exitCode;
    std::string said;  // what it wrote on standard output
};

// Runs the year change in its own process; with `stopAt`, kills it with SIGKILL once it says it
// stands at that moment (and fails the test when it never gets there).
Finished runYearChange(const testsupport::StandIn& server, const std::string& database, const fs::path& script,
                       const std::string& stopAt)
{
    const devtools::ProcessWithOutput started = devtools::startReadingOutput(
        {YEAR_CHANGE_PROCESS, database, "1404", "", "127.0.0.1", script.string()},
        {"CHANGEYEAR_ODBC=" + server.odbcSetting(), "CHANGEYEAR_TEST_STOP_AT=" + stopAt});
    const std::string said =
        devtools::readUntil(started.output, stopAt.empty() ? "" : "stopped at " + stopAt + "\n", std::chrono::seconds(30));
    close(started.output);
    if (!stopAt.empty())
        kill(started.pid, SIGKILL);
    const int status = devtools::waitForEnd(started.pid);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), said};
}

class YearChangeKilled : public ::testing::Test {
protected:
    Rows dates(const std::string& database) const
    {
        return sampleyear::dates(server, database);
    }

    testsupport::StandIn server;
    testsupport::TemporaryFolder folder{"yearchange-killed"};
};

TEST_F(YearChangeKilled, AtAnyMomentLeavesNoScriptBesideDatesNotResetAndARunAgainCompletesTheWork)
{
    const struct {
        const char* moment;
        bool datesReset;
        bool scriptInPlace;
    } rows[] = {
        {"changes-begin", false, false},
        {"temporary-script-written", false, false},
        {"temporary-script-flushed", false, false},
        {"before-commit", false, false},
        {"after-commit", true, false},
        {"before-move", true, false},
        {"after-move", true, true},
    };
    int counter = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        const std::string database = "Toval" + std::to_string(1300 + ++counter);
        server.createDatabase(database, sampleyear::tables);
        const fs::path script = folder / database / "UpdateToval.sql";
        fs::create_directories(script.parent_path());
        // An older script, which must never be taken for this run's.
        std::ofstream(script, std::ios::binary) << "EXEC sp_renamedb @dbname =" << database << ",@newname = Toval1399\r\n";
        const std::string renames = "EXEC sp_renamedb @dbname =" + database + ",@newname = Toval1404\r\n";

        const Finished killed = runYearChange(server, database, script, row.moment);

        ASSERT_EQ(killed.exitCode, -SIGKILL) << killed.said;
        EXPECT_EQ(dates(database), row.datesReset ? resetDates : oldDates);
        EXPECT_EQ(fs::exists(script), row.scriptInPlace);
        if (row.scriptInPlace) {
            EXPECT_EQ(readFile(script), renames);
        }

        const Finished again = runYearChange(server, database, script, "");

        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(dates(database), resetDates);
        EXPECT_EQ(readFile(script), renames);
        EXPECT_FALSE(fs::exists(script.string() + ".tmp"));
    }
}

} // namespace
