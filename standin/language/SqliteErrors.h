#pragma once

// SQLite's failures as SQL Server reports them: its message number and text (SQLite's own texts
// are never shown), and how much of the batch the failure ends.

#include "standin/language/BatchSplitter.h"
#include "standin/language/Confinement.h"

#include <string>

namespace standin {

// A failure ends its statement and the batch goes on, or it ends the batch (conversion errors,
// names that do not resolve).
enum class ErrorScope { statement, batch };

struct StatementFailure {
    ServerError error;
    ErrorScope scope;
};

struct FailureContext {
    const StatementAccess& access;
    std::string statementWord;  // the first word of the statement
    std::string database;
};

StatementFailure translateSqliteFailure(int code, const std::string& text, const FailureContext& context);

// Whether SQLite refused a statement's text itself (which SQL Server finds before a batch runs).
bool isSqliteSyntaxError(const std::string& text);

} // namespace standin
