#include "standin/catalogue/Procedures.h"

#include "standin/language/Collation.h"
#include "standin/language/ResultRows.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace standin {

namespace {

struct ProcedureQuery {
    std::string sql;        // ?1, ?2... are the procedure's parameters, NULL when not given
    bool onlyWithFirst;     // sent only when the first parameter is given
};

struct CatalogProcedure {
    const char* name;
    std::vector<const char*> parameters;
    std::vector<std::string> facts;  // the facts tables its queries read
    std::vector<ProcedureQuery> queries;
};

std::string collate() { return std::string(" COLLATE ") + collationName; }

// sp_who's filter: a login, a session's id, or ACTIVE (the sessions not waiting for a command).
std::string whoFilter()
{
    return " WHERE (?1 IS NULL OR login = ?1" + collate() + " OR CAST(spid AS TEXT) = ?1 OR (upper(?1) = 'ACTIVE' AND"
           " cmd <> 'AWAITING COMMAND')) ORDER BY spid";
}

std::string char5(const std::string& expression) { return "substr(CAST(" + expression + " AS TEXT) || '     ', 1, 5)"; }

const std::vector<CatalogProcedure>& procedures()
{
    static const std::vector<CatalogProcedure> all = {
        {"sp_who",
         {"@loginame"},
         {facts::sessions},
         {{"SELECT spid, 0 AS ecid, " + paddedColumn("status", 30) + " AS status, " + paddedColumn("login", 128) +
               " AS loginame, " + paddedColumn("host", 128) + " AS hostname, " + char5("blocked") + " AS blk, " +
               paddedColumn("dbname", 128) + " AS dbname, " + paddedColumn("cmd", 26) +
               " AS cmd, 0 AS request_id FROM temp.tds_sessions" + whoFilter(),
           false}}},
        // As in SQL Server, the session that asks is busy filling sp_who2's own table.
        {"sp_who2",
         {"@loginame"},
         {facts::sessions},
         {{"SELECT " + char5("spid") +
               " AS SPID, CASE WHEN status = 'sleeping' THEN status ELSE upper(status) END AS Status, login AS Login,"
               " CASE WHEN host = '' THEN '  .  ' ELSE host END AS HostName,"
               " CASE WHEN blocked = 0 THEN '  .  ' ELSE " + char5("blocked") + " END AS BlkBy, dbname AS DBName,"
               " CASE WHEN is_self = 1 THEN 'SELECT INTO' ELSE cmd END AS Command, 0 AS CPUTime, 0 AS DiskIO,"
               " substr(login_time, 6, 2) || '/' || substr(login_time, 9, 2) || ' ' || substr(login_time, 12, 8)"
               " AS LastBatch, program AS ProgramName, " + char5("spid") + " AS SPID, 0 AS REQUESTID"
               " FROM temp.tds_sessions" + whoFilter(),
           false}}},
        {"sp_helpdb",
         {"@dbname"},
         {facts::databases},
         {{"SELECT name, substr('          ' || (bytes / 1048576) || '.' || substr('0' || (bytes % 1048576 * 100 / 1048576),"
           " -2), -10) || ' MB' AS db_size, 'sa' AS owner, id AS dbid, created_day AS created, 'Status=ONLINE,"
           " Updateability=READ_WRITE, UserAccess=MULTI_USER, Recovery=' || CASE WHEN id IN (1, 2, 4) THEN 'SIMPLE'"
           " ELSE 'FULL' END || ', Version=957, Collation=SQL_Latin1_General_CP1_CI_AS, SQLSortOrder=52,"
           " IsAutoCreateStatistics, IsAutoUpdateStatistics' AS status, 160 AS compatibility_level"
           " FROM temp.tds_databases WHERE ?1 IS NULL OR name = ?1" + collate() + " ORDER BY name COLLATE " + orderCollationName,
           false},
          {"SELECT name, 1 AS fileid, coalesce(filename, name) AS filename, 'PRIMARY' AS filegroup,"
           " (bytes / 1024) || ' KB' AS size, 'Unlimited' AS maxsize, '65536 KB' AS growth, 'data only' AS usage"
           " FROM temp.tds_databases WHERE name = ?1" + collate(),
           true}}},
        {"sp_tables",
         {"@table_name", "@table_owner", "@table_qualifier", "@table_type", "@fUsePattern"},
         {facts::objects},
         {{"SELECT ?db AS TABLE_QUALIFIER, 'dbo' AS TABLE_OWNER, name AS TABLE_NAME, CASE WHEN type = 'V ' THEN"
           " 'VIEW' ELSE 'TABLE' END AS TABLE_TYPE, NULL AS REMARKS FROM temp.tds_objects"
           " WHERE name LIKE coalesce(?1, '%') AND 'dbo' LIKE coalesce(?2, '%') AND (?3 IS NULL OR ?3 = ?db" + collate() +
               ") AND (?4 IS NULL OR ?4 LIKE '%''' || CASE WHEN type = 'V ' THEN 'VIEW' ELSE 'TABLE' END || '''%')"
               " ORDER BY TABLE_TYPE, TABLE_NAME" + std::string(" COLLATE ") + orderCollationName,
           false}}},
        {"sp_columns",
         {"@table_name", "@table_owner", "@table_qualifier", "@column_name", "@ODBCVer"},
         {facts::columns},
         {{"SELECT ?db AS TABLE_QUALIFIER, 'dbo' AS TABLE_OWNER, table_name AS TABLE_NAME, name AS COLUMN_NAME,"
           " odbc_type AS DATA_TYPE, type_name || CASE WHEN is_identity = 1 THEN ' identity' ELSE '' END AS TYPE_NAME,"
           " odbc_precision AS PRECISION, odbc_length AS LENGTH, CASE WHEN radix = 10 THEN scale END AS SCALE,"
           " radix AS RADIX, is_nullable AS NULLABLE, NULL AS REMARKS, NULL AS COLUMN_DEF, sql_data_type AS"
           " SQL_DATA_TYPE, datetime_sub AS SQL_DATETIME_SUB, CASE WHEN collation IS NULL THEN NULL WHEN"
           " octet_length < 0 THEN 0 ELSE octet_length END AS CHAR_OCTET_LENGTH, column_id AS ORDINAL_POSITION,"
           " CASE WHEN is_nullable = 1 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, ss_type AS SS_DATA_TYPE"
           " FROM temp.tds_columns WHERE table_name LIKE ?1 AND 'dbo' LIKE coalesce(?2, '%') AND (?3 IS NULL OR"
           " ?3 = ?db" + collate() + ") AND name LIKE coalesce(?4, '%') ORDER BY table_name, column_id",
           false}}},
    };
    return all;
}

const CatalogProcedure* findProcedure(const ProcedureCall& call)
{
    const std::string name = afterLastDot(call.procedure);
    for (const CatalogProcedure& procedure : procedures())
        if (text::equalsIgnoringCase(name, procedure.name))
            return &procedure;
    return nullptr;
}

// The call's arguments in the order of the procedure's parameters, by name or by position.
std::vector<std::optional<std::string>> argumentsOf(const CatalogProcedure& procedure, const ProcedureCall& call)
{
    std::vector<std::optional<std::string>> values(procedure.parameters.size());
    std::size_t position = 0;
    for (const auto& [name, value] : call.arguments) {
        if (name.empty()) {
            if (position < values.size())
                values[position] = value;
            ++position;
            continue;
        }
        for (std::size_t p = 0; p < procedure.parameters.size(); ++p)
            if (text::equalsIgnoringCase(name, procedure.parameters[p]))
                values[p] = value;
    }
    return values;
}

// SQL Server's refusal of the call, before any result.
std::optional<ServerError> refusal(const CatalogProcedure& procedure, const std::vector<std::optional<std::string>>& values,
                                   const Catalog& catalog)
{
    const std::string name = procedure.name;
    if (name == "sp_helpdb" && values[0] && !catalog.find(*values[0]))
        return ServerError{15010, 1, severity::user,
                           "The database '" + *values[0] +
                               "' does not exist. Supply a valid database name. To see available databases, use sys.databases."};
    if (name == "sp_columns" && !values[0])
        return ServerError{201, 4, severity::user,
                           "Procedure or function 'sp_columns' expects parameter '@table_name', which was not supplied."};
    return std::nullopt;
}

} // namespace

bool runCatalogProcedure(const ProcedureCall& call, const ProcedureContext& context)
{
    const CatalogProcedure* procedure = findProcedure(call);
    if (!procedure)
        return false;
    const auto values = argumentsOf(*procedure, call);
    if (const auto refused = refusal(*procedure, values, context.catalog)) {
        context.reply.error(refused->number, refused->state, refused->level, refused->text);
        endProcedure(context.reply, true, 1);
        return true;
    }
    refreshViews(context.db, context.catalog, procedure->facts, context.asking);
    for (const ProcedureQuery& query : procedure->queries) {
        if (query.onlyWithFirst && !values[0])
            continue;
        const std::string sql = withDatabase(query.sql, context.asking.database);
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v2(context.db, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
            std::cerr << "system procedure: " << sqlite3_errmsg(context.db) << "\n";
            sqlite3_finalize(prepared);
            context.reply.error(50000, 1, severity::user, "The statement could not be run by this server.");
            endProcedure(context.reply, true, 1);
            return true;
        }
        for (std::size_t p = 0; p < values.size(); ++p)
            if (values[p])
                sqlite3_bind_text(prepared, static_cast<int>(p + 1), values[p]->c_str(),
                                  static_cast<int>(values[p]->size()), SQLITE_TRANSIENT);
        const SentRows sent = ResultRows(prepared, context.reply).send();
        sqlite3_finalize(prepared);
        context.reply.done(doneStatus::more | doneStatus::count, command::select, sent.rows, token::doneInProc);
    }
    endProcedure(context.reply, false, 0);
    return true;
}

} // namespace standin
