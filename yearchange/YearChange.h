#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace db {
class Connection;
class Query;
} // namespace db

// The year change: the checks of what the operator gave, the three date resets of the chosen database
// in one transaction, and the rename script, which appears only once the resets are committed.
// It tells every failure of the server, the files or the operator's texts as an outcome, not an
// exception; only rowsNotOnFirstDay throws, a db::Error, when its query fails or answers no count.
namespace yearchange {

// What the operator gave, read from the window's controls as they stand.
struct Request {
    std::string databaseName;  // the chosen entry of the list
    std::string yearText;
    std::string suffixText;
    std::string serverName;
    std::string scriptPath;    // where the rename script goes, UTF-8
    bool makeScriptFolder = false;  // the script's folder is made when missing (the user's state folder)
};

// The field whose text is at fault, where the focus goes back to.
enum class Field { Database, Year, Suffix };

// Refused before anything changed, with one of the tool's own messages.
struct Refused {
    Field field;
    std::string message;
};
// No rename script is left. Either nothing is committed and the message is the error's, or the
// message says what may stand (a commit whose outcome is unknown, dates reset without their script)
// and that running again is safe. As the error box shows it, before its full stop.
struct Failed {
    std::string message;
};
// The dates are reset and committed, and the rename script is in its place.
struct Done {};

using Outcome = std::variant<Refused, Failed, Done>;

// The window's connections and queries that the year change works with.
struct Link {
    db::Connection& working;     // expected open on the chosen database
    db::Query& resets;           // bound to `working`
    db::Connection& rename;      // opened on master for the rename statement
    db::Query& renameStatement;  // holds the statement of the script; never executed
};

// The moments of a year change, in their order, told to whoever watches it: the window shows its wait
// label at the first; tests stop the process at one of them.
enum class Moment {
    ChangesBegin,            // the checks passed, old scripts removed; the first reset comes next
    TemporaryScriptWritten,  // the script written under its temporary name, not yet flushed
    TemporaryScriptFlushed,  // ... and on the disk
    BeforeCommit,
    AfterCommit,
    CommitOutcomeUnknown,    // the commit failed; a new connection looks at the dates next
    BeforeMove,              // committed; the script goes into its place next
    AfterMove,
};

// Whether the request may go ahead: empty when it may, else the outcome that stops it (Refused, or
// Failed for a year text that is no number at all).
std::optional<Outcome> check(const Request& request);

// The checks, then (when `working` is open on the chosen database, for the server named in the
// request) the resets, the rename connection, the script under its temporary name, the commit and
// the script's move into its place. A commit whose outcome is unknown is resolved by looking at the
// dates over a new working connection. Never throws for a failure of the server or the file.
Outcome run(const Request& request, Link link, const std::function<void(Moment)>& at = {});

// How many rows of each of the three tables (in the order of rules::dateColumns) do not hold the
// first-day date, NULLs among them, in the database that `connection` is on. A failed query, or a
// count that is no number, is a db::Error.
std::array<long long, 3> rowsNotOnFirstDay(db::Connection& connection, const std::string& firstDayDate);

} // namespace yearchange
