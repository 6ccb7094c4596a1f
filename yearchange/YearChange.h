#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace db {
class Connection;
class Query;
} // namespace db

// The year change: the checks of what the operator gave, the three date resets of the chosen database
// in one transaction, and the rename script, committed together or not at all.
namespace yearchange {

// What the operator gave, read from the window's controls as they stand.
struct Request {
    std::string databaseName;  // the chosen entry of the list
    std::string yearText;
    std::string suffixText;
    std::string serverName;
    std::string scriptPath;    // where the rename script goes, UTF-8
};

// The field whose text is at fault, where the focus goes back to.
enum class Field { Database, Year, Suffix };

// Refused before anything changed, with one of the tool's own messages.
struct Refused {
    Field field;
    std::string message;
};
// Nothing is committed and no rename script is left; the message is the error's, as the error box
// shows it before its full stop.
struct Failed {
    std::string message;
};
// The dates are reset and committed, and the rename script is written.
struct Done {};

using Outcome = std::variant<Refused, Failed, Done>;

// The window's connections and queries that the year change works with.
struct Link {
    db::Connection& working;     // expected open on the chosen database
    db::Query& resets;           // bound to `working`
    db::Connection& rename;      // opened on master for the rename statement
    db::Query& renameStatement;  // holds the statement of the script; never executed
};

// Whether the request may go ahead: empty when it may, else the outcome that stops it (Refused, or
// Failed for a year text that is no number at all).
std::optional<Outcome> check(const Request& request);

// The checks, then (when `working` is on the chosen database) `changesBegin`, the resets, the rename
// connection, the script and the commit. Never throws for a failure of the server or the file.
Outcome run(const Request& request, Link link, const std::function<void()>& changesBegin = {});

} // namespace yearchange
