#include "standin/catalogue/CatalogFunctions.h"

#include "standin/language/Collation.h"

#include <sqlite3.h>

namespace standin {

namespace {

const CatalogFunctionsContext& contextOf(sqlite3_context* context)
{
    return *static_cast<const CatalogFunctionsContext*>(sqlite3_user_data(context));
}

void resultText(sqlite3_context* context, const std::string& text)
{
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// DB_ID([name]): the id of the database the name means (the current one without it); NULL for none.
void databaseId(sqlite3_context* context, int count, sqlite3_value** values)
{
    const auto& functions = contextOf(context);
    if (count > 0 && sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const std::string name = count > 0 ? reinterpret_cast<const char*>(sqlite3_value_text(values[0])) : functions.database;
    for (const auto& entry : functions.catalog.databases())
        if (sameText(entry.name, name)) {
            sqlite3_result_int64(context, entry.id);
            return;
        }
    sqlite3_result_null(context);
}

void databaseName(sqlite3_context* context, int, sqlite3_value** values)
{
    const sqlite3_int64 id = sqlite3_value_int64(values[0]);
    if (sqlite3_value_type(values[0]) != SQLITE_NULL)
        for (const auto& entry : contextOf(context).catalog.databases())
            if (entry.id == id) {
                resultText(context, entry.name);
                return;
            }
    sqlite3_result_null(context);
}

void loginName(sqlite3_context* context, int, sqlite3_value**)
{
    const auto& functions = contextOf(context);
    if (const auto facts = functions.catalog.describedAs(functions.user))
        resultText(context, facts->login);
    else
        sqlite3_result_null(context);
}

} // namespace

void installCatalogFunctions(sqlite3* db, const CatalogFunctionsContext& context)
{
    void* data = const_cast<CatalogFunctionsContext*>(&context);
    sqlite3_create_function(db, "db_id", 0, SQLITE_UTF8, data, databaseId, nullptr, nullptr);
    sqlite3_create_function(db, "db_id", 1, SQLITE_UTF8, data, databaseId, nullptr, nullptr);
    sqlite3_create_function(db, "db_name", 1, SQLITE_UTF8, data, databaseName, nullptr, nullptr);
    sqlite3_create_function(db, "suser_sname", 0, SQLITE_UTF8, data, loginName, nullptr, nullptr);
}

} // namespace standin
