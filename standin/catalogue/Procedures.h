#pragma once

// The system procedures that tell of the server's sessions, databases, tables and columns
// (sp_who, sp_who2, sp_helpdb, sp_tables, sp_columns), each a query over the catalog's facts,
// answered with SQL Server's result sets, return status and procedure end.

#include "standin/catalogue/Catalog.h"
#include "standin/catalogue/CatalogViews.h"
#include "standin/catalogue/RenameDatabase.h"
#include "standin/wire/Reply.h"

struct sqlite3;

namespace standin {

struct ProcedureContext {
    sqlite3* db;  // the session's connection, which holds the facts
    const Catalog& catalog;
    AskingSession asking;
    Reply& reply;
};

// Runs the call when it names one of these procedures and sends its whole answer; false when it
// names another.
bool runCatalogProcedure(const ProcedureCall& call, const ProcedureContext& context);

} // namespace standin
