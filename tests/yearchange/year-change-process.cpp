// year-change-process DATABASE YEAR SUFFIX SERVER SCRIPT: the year change in a process of its own, as
// the window runs it (the working connection opened on the chosen database of the server, then the
// operation), for tests that kill it. With CHANGEYEAR_TEST_STOP_AT naming one of the operation's
// moments, it prints "stopped at NAME" when it gets there and waits to be killed.
// Exit 0 when done, 1 when failed, 2 when refused; the message on standard error.

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/Statements.h"
#include "yearchange/YearChange.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <variant>

namespace {

const char* nameOf(yearchange::Moment moment)
{
    using yearchange::Moment;
    switch (moment) {
    case Moment::ChangesBegin: return "changes-begin";
    case Moment::TemporaryScriptWritten: return "temporary-script-written";
    case Moment::TemporaryScriptFlushed: return "temporary-script-flushed";
    case Moment::BeforeCommit: return "before-commit";
    case Moment::AfterCommit: return "after-commit";
    case Moment::CommitOutcomeUnknown: return "commit-outcome-unknown";
    case Moment::BeforeMove: return "before-move";
    case Moment::AfterMove: return "after-move";
    }
    return "";
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 6) {
        std::cerr << "usage: year-change-process DATABASE YEAR SUFFIX SERVER SCRIPT\n";
        return 64;
    }
    const yearchange::Request request{argv[1], argv[2], argv[3], argv[4], argv[5]};
    const char* stopAt = std::getenv("CHANGEYEAR_TEST_STOP_AT");
    const std::string stop = stopAt ? stopAt : "";

    db::Connection working;
    db::Connection rename;
    db::Query resets(&working);
    db::Query renameStatement;
    yearchange::Outcome outcome;
    try {
        working.setConnectionString(rules::databaseConnectionString(request.databaseName, request.serverName));
        working.open();
        outcome = yearchange::run(request, {working, resets, rename, renameStatement}, [&stop](yearchange::Moment moment) {
            if (stop != nameOf(moment))
                return;
            std::printf("stopped at %s\n", nameOf(moment));
            std::fflush(stdout);
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    if (const auto* refusal = std::get_if<yearchange::Refused>(&outcome)) {
        std::cerr << refusal->message << '\n';
        return 2;
    }
    if (const auto* failure = std::get_if<yearchange::Failed>(&outcome)) {
        std::cerr << failure->message << '\n';
        return 1;
    }
    return 0;
}
