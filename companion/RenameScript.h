#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace db {
class Connection;
}

// What update-toval accepts of the script, and what it checks on the server before the rename.
// A script or a database refused is a Refusal, a script that cannot be opened a plain
// std::runtime_error, and a failure on the server the data layer's db::Error.
namespace companion {

// The rename that a script holds, read back from the one statement ChangeYearToval writes.
struct Rename {
    std::string databaseName;
    std::string newName;
    std::string firstDayDate;  // the first day of the year that the new name carries
};

// A script refused, or a database whose dates were not reset; the message says what is wrong and
// that nothing was sent or renamed.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most a script may hold: the tool's statement with two names of 128 characters is under 300
// bytes, and blank lines after it are let be.
inline constexpr std::size_t largestScript = 4096;

// Reads at most largestScript + 1 bytes of the file (UTF-8 path) and accepts only the tool's own
// statement (parseRenameScript). A missing file gives "Cannot open file "PATH". <system text>"; a
// link, a pipe, a device or a folder there is refused without being followed or read, naming what it
// is; both before anything is sent.
Rename readRenameScript(const std::string& script);

// Exactly one line "EXEC sp_renamedb @dbname =OLD,@newname = NEW" ended by CR LF or LF, both names
// plain (Latin letters, digits and underscores, not beginning with a digit, at most 128 characters),
// the new one carrying a year of the range after "Toval"; then only blank lines. Anything else is a
// Refusal that names what is wrong. `scriptName` names the script in the messages.
Rename parseRenameScript(std::string_view bytes, const std::string& scriptName);

// Where the rename stands on the server, when it may go on.
enum class Standing {
    ToRename,        // the database is there and its dates are reset: rename it
    AlreadyRenamed,  // only the new name is there, with its dates reset: the script was applied before
};

// On `connection`, open on master: the database to be renamed must be there with every row of its
// three tables on the first-day date of the new name's year; or, when it is missing, the new name
// there with its dates reset tells that the rename was already applied. Anything else is a Refusal
// that names the server (as `serverName` gives it) or counts the rows of each table that differ.
// The connection is back on master afterwards.
Standing checkBeforeRename(db::Connection& connection, const Rename& rename, const std::string& serverName);

} // namespace companion
