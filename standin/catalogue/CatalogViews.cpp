#include "standin/catalogue/CatalogViews.h"

#include "standin/catalogue/Catalog.h"
#include "standin/language/Collation.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

namespace standin {

namespace {

struct CatalogView {
    const char* table;  // the temporary table that holds it
    // Fills the table afresh from the catalog.
    void (*fill)(sqlite3* db, const Catalog& catalog);
};

void fillDatabases(sqlite3* db, const Catalog& catalog)
{
    std::string sql = "CREATE TEMP TABLE IF NOT EXISTS sysdatabases(name TEXT, dbid INTEGER, database_id INTEGER);"
                      "DELETE FROM temp.sysdatabases;";
    for (const auto& entry : catalog.databases()) {
        const std::string id = std::to_string(entry.id);
        sql += "INSERT INTO temp.sysdatabases VALUES(" + quoteString(entry.name) + "," + id + "," + id + ");";
    }
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

const CatalogView databases{"temp.sysdatabases", fillDatabases};

// The sessions, each with the dbid of the database it stands in; like SQL Server's, the view pads
// its names with blanks to their column's width.
void fillSessions(sqlite3* db, const Catalog& catalog)
{
    std::map<std::string, int> ids;
    for (const auto& entry : catalog.databases())
        ids[entry.name] = entry.id;
    auto padded = [](std::string text) {
        text.resize(std::max<std::size_t>(text.size(), 128), ' ');
        return quoteString(text);
    };
    std::string sql = "CREATE TEMP TABLE IF NOT EXISTS sysprocesses(spid INTEGER, ecid INTEGER, dbid INTEGER,"
                      " hostname TEXT, program_name TEXT, loginame TEXT);"
                      "DELETE FROM temp.sysprocesses;";
    for (const auto& session : catalog.sessions()) {
        const auto id = ids.find(session.database);
        sql += "INSERT INTO temp.sysprocesses VALUES(" + std::to_string(session.facts.spid) + ",0," +
               std::to_string(id == ids.end() ? 0 : id->second) + "," + padded(session.facts.host) + "," +
               padded(session.facts.program) + "," + padded(session.facts.login) + ");";
    }
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

const CatalogView sessions{"temp.sysprocesses", fillSessions};

// The spellings of a view's name, each a run of names and dots.
struct Spelling {
    std::vector<const char*> parts;  // "." for a dot
    const CatalogView* view;
};

const Spelling spellings[] = {
    {{"master", ".", "dbo", ".", "sysdatabases"}, &databases},
    {{"master", ".", ".", "sysdatabases"}, &databases},
    {{"master", ".", "sys", ".", "databases"}, &databases},
    {{"master", ".", "sys", ".", "sysdatabases"}, &databases},
    {{"dbo", ".", "sysdatabases"}, &databases},
    {{"sys", ".", "sysdatabases"}, &databases},
    {{"sys", ".", "databases"}, &databases},
    {{"sysdatabases"}, &databases},
    {{"master", ".", "dbo", ".", "sysprocesses"}, &sessions},
    {{"master", ".", ".", "sysprocesses"}, &sessions},
    {{"master", ".", "sys", ".", "sysprocesses"}, &sessions},
    {{"dbo", ".", "sysprocesses"}, &sessions},
    {{"sys", ".", "sysprocesses"}, &sessions},
    {{"sysprocesses"}, &sessions},
};

bool spelledAt(const std::vector<Token>& tokens, std::size_t i, std::size_t to, const Spelling& spelling)
{
    for (const char* part : spelling.parts) {
        if (i >= to)
            return false;
        const Token& t = tokens[i++];
        const bool dot = part[0] == '.';
        if (dot ? !t.isSymbol(".") : !(t.isName() && sameText(t.text, part)))
            return false;
    }
    return true;
}

} // namespace

const char* catalogViewAt(const std::vector<Token>& tokens, std::size_t from, std::size_t i, std::size_t to,
                          std::size_t& length)
{
    if (i > from && tokens[i - 1].isSymbol("."))
        return nullptr;  // a part of a longer name
    for (const Spelling& spelling : spellings)
        if (spelledAt(tokens, i, to, spelling)) {
            length = spelling.parts.size();
            return spelling.view->table;
        }
    return nullptr;
}

void refreshViews(sqlite3* db, const Catalog& catalog, const std::vector<std::string>& tables)
{
    for (const CatalogView* view : {&databases, &sessions})
        if (std::find(tables.begin(), tables.end(), view->table) != tables.end())
            view->fill(db, catalog);
}

} // namespace standin
