#include "standin/language/Confinement.h"

#include "standin/language/SqlFunctions.h"
#include "standin/language/TypeConversions.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <algorithm>

namespace standin {

namespace {

std::string lowered(const char* name)
{
    return text::lowerAscii(name ? name : "");
}


// Notes a table of the database itself (not the session's temporary ones).
void note(std::set<std::string>& tables, const char* table, const char* database)
{
    if (table && database && sqlite3_stricmp(database, "main") == 0 && !isSqliteName(lowered(table)))
        tables.insert(lowered(table));
}

int authorize(void* data, int action, const char* first, const char* second, const char* database, const char*)
{
    auto& access = *static_cast<StatementAccess*>(data);
    switch (action) {
    case SQLITE_ATTACH:  // also how VACUUM INTO reaches its target; a plain VACUUM names none
        return first && *first ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return SQLITE_DENY;
    case SQLITE_FUNCTION:
        // SQLite's own statements (an ALTER's rewriting of the schema) call its helpers; a client
        // cannot name them (see BatchSplitter).
        if (second && !isServerFunction(second) && !isTypeConversionFunction(second) && !isSqliteName(lowered(second))) {
            access.refusedFunction = second;
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    case SQLITE_READ:
        note(access.reads, first, database);
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        note(access.writes, first, database);
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

} // namespace

bool isSqliteName(const std::string& name)
{
    const std::string lower = lowered(name.c_str());
    return lower.rfind("sqlite_", 0) == 0 || lower.rfind("pragma_", 0) == 0;
}

bool isFileStatement(const std::string& firstWord)
{
    for (const char* word : {"ATTACH", "DETACH", "VACUUM", "PRAGMA", "REINDEX", "ANALYZE"})
        if (sqlite3_stricmp(firstWord.c_str(), word) == 0)
            return true;
    return false;
}

void confine(sqlite3* db, StatementAccess& access)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // "x" is a name in T-SQL, never a string, even where no column has that name.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_set_authorizer(db, authorize, &access);
}

} // namespace standin
