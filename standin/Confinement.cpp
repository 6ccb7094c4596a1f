#include "standin/Confinement.h"

#include <sqlite3.h>

namespace standin {

namespace {

int authorize(void* data, int action, const char* first, const char* second, const char*, const char*)
{
    auto& refusal = *static_cast<Refusal*>(data);
    refusal.function.clear();
    switch (action) {
    case SQLITE_ATTACH:  // also how VACUUM INTO reaches its target; a plain VACUUM names none
        return first && *first ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return SQLITE_DENY;
    case SQLITE_FUNCTION:
        if (second && sqlite3_stricmp(second, "load_extension") == 0) {
            refusal.function = second;
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

} // namespace

bool isFileStatement(const std::string& firstWord)
{
    for (const char* word : {"ATTACH", "DETACH", "VACUUM", "PRAGMA"})
        if (sqlite3_stricmp(firstWord.c_str(), word) == 0)
            return true;
    return false;
}

void confine(sqlite3* db, Refusal& refusal)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_set_authorizer(db, authorize, &refusal);
}

} // namespace standin
