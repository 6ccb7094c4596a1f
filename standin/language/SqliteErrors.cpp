#include "standin/language/SqliteErrors.h"

#include "standin/language/SqlFunctions.h"
#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <iostream>

namespace standin {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::string afterLastDot(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The word SQLite names in `near "X": syntax error`.
std::string nearWord(const std::string& text, const std::string& fallback)
{
    const auto open = text.find("near \"");
    const auto close = open == std::string::npos ? open : text.find("\":", open + 6);
    return close == std::string::npos ? fallback : text.substr(open + 6, close - open - 6);
}

StatementFailure constraintFailure(const std::string& text, const FailureContext& context)
{
    const std::string verb = text::upperAscii(context.statementWord);
    if (startsWith(text, "NOT NULL constraint failed: ")) {
        const std::string target = text.substr(28);
        const auto dot = target.rfind('.');
        const std::string table = dot == std::string::npos ? target : target.substr(0, dot);
        return {{515, 2, severity::user,
                 "Cannot insert the value NULL into column '" + afterLastDot(target) + "', table '" + context.database +
                     ".dbo." + table + "'; column does not allow nulls. " + verb + " fails."},
                ErrorScope::statement};
    }
    if (startsWith(text, "UNIQUE constraint failed: ")) {
        const std::string target = text.substr(26);
        const std::string table = target.substr(0, target.find('.'));
        return {{2627, 1, 14,
                 "Violation of UNIQUE KEY constraint 'UQ_" + table + "'. Cannot insert duplicate key in object 'dbo." +
                     table + "'."},
                ErrorScope::statement};
    }
    const std::string kind = startsWith(text, "FOREIGN KEY") ? "FOREIGN KEY" : "CHECK";
    return {{547, 0, severity::user, "The " + verb + " statement conflicted with the " + kind + " constraint."},
            ErrorScope::statement};
}

std::optional<StatementFailure> namedFailure(const std::string& text, const FailureContext& context)
{
    if (startsWith(text, "no such table: "))
        return StatementFailure{{208, 1, severity::user, "Invalid object name '" + afterLastDot(text.substr(15)) + "'."},
                                ErrorScope::batch};
    if (startsWith(text, "no such column: "))
        return StatementFailure{{207, 1, severity::user, "Invalid column name '" + afterLastDot(text.substr(16)) + "'."},
                                ErrorScope::batch};
    if (startsWith(text, "ambiguous column name: "))
        return StatementFailure{{209, 1, severity::user, "Ambiguous column name '" + afterLastDot(text.substr(23)) + "'."},
                                ErrorScope::batch};
    if (startsWith(text, "no such function: "))
        return StatementFailure{
            {195, 10, severity::syntax, "'" + text.substr(18) + "' is not a recognized built-in function name."},
            ErrorScope::batch};
    if (startsWith(text, "table ") && text.find(" already exists") != std::string::npos)
        return StatementFailure{{2714, 6, severity::user,
                                 "There is already an object named '" + text.substr(6, text.find(" already") - 6) +
                                     "' in the database."},
                                ErrorScope::statement};
    if (startsWith(text, "The invalid escape character"))
        return StatementFailure{{506, 1, severity::user, text}, ErrorScope::statement};
    if (isSqliteSyntaxError(text))
        return StatementFailure{{102, 1, severity::syntax, "Incorrect syntax near '" + nearWord(text, context.statementWord) + "'."},
                                ErrorScope::batch};
    return std::nullopt;
}

} // namespace

bool isSqliteSyntaxError(const std::string& text)
{
    return text.find("syntax error") != std::string::npos || startsWith(text, "unrecognized token") ||
           startsWith(text, "incomplete input");
}

StatementFailure translateSqliteFailure(int code, const std::string& text, const FailureContext& context)
{
    if (auto own = serverErrorIn(text)) {
        const bool conversion = own->number == 245 || own->number == 8115;
        return {*own, conversion ? ErrorScope::batch : ErrorScope::statement};
    }
    if (code == SQLITE_AUTH || startsWith(text, "not authorized")) {
        if (!context.access.refusedFunction.empty())
            return {{195, 10, severity::syntax,
                     "'" + context.access.refusedFunction + "' is not a recognized built-in function name."},
                    ErrorScope::batch};
        return {{102, 1, severity::syntax, "Incorrect syntax near '" + context.statementWord + "'."}, ErrorScope::batch};
    }
    if (auto named = namedFailure(text, context))
        return *named;
    if ((code & 0xFF) == SQLITE_CONSTRAINT)
        return constraintFailure(text, context);
    if ((code & 0xFF) == SQLITE_READONLY)
        return {{3906, 1, severity::user,
                 "Failed to update database \"" + context.database + "\" because the database is read-only."},
                ErrorScope::statement};
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
        return {{1222, 51, severity::user, "Lock request time out period exceeded."}, ErrorScope::statement};
    // What SQLite said stays in the server's log; the client gets the server's words.
    std::cerr << "tds-standin: statement failed: " << text << std::endl;
    return {{50000, 1, severity::user, "The statement could not be run by this server."}, ErrorScope::batch};
}

} // namespace standin
