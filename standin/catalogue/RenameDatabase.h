#pragma once

// EXEC of a procedure: its arguments read from the tokens, and sp_renamedb, the one procedure this
// server has, answered with SQL Server's messages and return status. ALTER DATABASE ... MODIFY NAME
// renames by the same rules, through the same code.

#include "standin/catalogue/Catalog.h"
#include "standin/language/BatchSplitter.h"
#include "standin/wire/Reply.h"

#include <optional>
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
// A procedure's own name, without its database and schema ("master.dbo.sp_who": "sp_who").
std::string afterLastDot(const std::string& name);
// Ends a procedure's reply: the end of its last statement, its return status, the end of the procedure.
void endProcedure(Reply& reply, bool failed, std::int32_t returnStatus);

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

struct RenameNames {
    std::string from, to;
};

// The names of ALTER DATABASE name MODIFY NAME = name, a statement the splitter found well formed
// (CURRENT: the connection's database).
RenameNames alterDatabaseNames(const std::vector<Token>& tokens, std::size_t from, const std::string& current);

enum class RenameForm { procedure, alterDatabase };

// The rename both forms share, once each has made its own checks: sends 5021 when the database is
// renamed, else returns SQL Server's refusal for that form.
std::optional<ServerError> changeDatabaseName(const RenameNames& names, RenameContext& context, RenameForm form);

} // namespace standin
