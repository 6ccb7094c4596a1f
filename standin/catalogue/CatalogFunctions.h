#pragma once

// The built-ins that read the catalog: DB_ID([name]), DB_NAME(id) and SUSER_SNAME(), for one
// session's connection (DB_NAME() of the current database is written out by the dialect).

#include "standin/catalogue/Catalog.h"

#include <string>

struct sqlite3;

namespace standin {

struct CatalogFunctionsContext {
    const Catalog& catalog;
    const std::string& database;  // the session's current database, as it changes
    const void* user;             // the session, as the catalog knows it
};

// The context must outlive the connection.
void installCatalogFunctions(sqlite3* db, const CatalogFunctionsContext& context);

} // namespace standin
