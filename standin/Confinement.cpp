#include "standin/Confinement.h"

#include <sqlite3.h>

namespace standin {

namespace {

int authorize(void* data, int action, const char* first, const char* second, const char*, const char*)
{
    auto& refusal = *static_cast<Refusal*>(data);
    switch (action) {
    case SQLITE_ATTACH:   // also how VACUUM INTO reaches its target file
        refusal = {false, first && *first ? "ATTACH" : "VACUUM"};
        return first && *first ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_DETACH:
        refusal = {false, "DETACH"};
        return SQLITE_DENY;
    case SQLITE_PRAGMA:
        refusal = {false, "PRAGMA"};
        return SQLITE_DENY;
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        refusal = {false, "CREATE"};
        return SQLITE_DENY;
    case SQLITE_FUNCTION:
        if (second && sqlite3_stricmp(second, "load_extension") == 0) {
            refusal = {true, second};
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

} // namespace

void confine(sqlite3* db, Refusal& refusal)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_set_authorizer(db, authorize, &refusal);
}

} // namespace standin
