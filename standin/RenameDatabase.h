#pragma once

// EXEC of a procedure: its arguments read from the tokens, and sp_renamedb, the one procedure this
// server has, answered with SQL Server's messages and return status.

#include "standin/BatchSplitter.h"
#include "standin/Catalog.h"
#include "standin/Reply.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace standin {

struct ProcedureCall {
    std::string procedure;
    std::vector<std::pair<std::string, std::string>> arguments;  // name (empty: by position), value
};

std::variant<ProcedureCall, ServerError> readProcedureCall(const std::vector<Token>& tokens, std::size_t from,
                                                           std::size_t to);
bool isRenameDatabase(const ProcedureCall& call);

struct RenameContext {
    Catalog& catalog;
    const void* self;           // the connection, as the catalog knows it
    bool inTransaction;
    std::string& database;      // the connection's current database, renamed with its file
    Reply& reply;
};

// Runs sp_renamedb and sends its messages, return status and end (an error inside a procedure ends
// the procedure, not the batch).
void renameDatabase(const ProcedureCall& call, RenameContext context);

} // namespace standin
