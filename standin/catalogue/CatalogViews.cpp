#include "standin/catalogue/CatalogViews.h"

#include "standin/catalogue/Catalog.h"
#include "standin/catalogue/DeclaredTypes.h"
#include "standin/language/Collation.h"
#include "standin/language/Confinement.h"
#include "standin/language/ServerFunctions.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace standin {

namespace {

constexpr const char* serverCollation = "SQL_Latin1_General_CP1_CI_AS";
// When SQL Server's system databases were made, as their sys.databases rows give it.
constexpr const char* systemDatabasesMade = "2003-04-08 09:13:36.390";

std::string writtenAt(const std::filesystem::path& path)
{
    std::error_code failed;
    const auto written = std::filesystem::last_write_time(path, failed);
    if (failed)
        return systemDatabasesMade;
    const auto sinceWritten = std::filesystem::file_time_type::clock::now() - written;
    return localTimestamp(std::chrono::system_clock::now() -
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceWritten));
}

// "2003-04-08 ..." as CONVERT(nvarchar(11), date) writes it: "Apr  8 2003".
std::string dayOf(const std::string& timestamp)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = std::atoi(timestamp.substr(5, 2).c_str());
    const int day = std::atoi(timestamp.substr(8, 2).c_str());
    const std::string dayText = (day < 10 ? " " : "") + std::to_string(day);
    return std::string(months[(month + 11) % 12]) + " " + dayText + " " + timestamp.substr(0, 4);
}

std::string literal(const std::string& text) { return quoteString(text); }
std::string literal(long long number) { return std::to_string(number); }

// SQLite's text of a failure goes to the server's standard error, never to a client.
void run(sqlite3* db, const std::string& sql)
{
    char* failure = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &failure) != SQLITE_OK)
        std::cerr << "catalog view: " << (failure ? failure : "") << "\n";
    sqlite3_free(failure);
}

// Replaces the rows of a facts table.
void fillFacts(sqlite3* db, const char* table, const char* columns, const std::vector<std::string>& rows)
{
    std::string sql = std::string("CREATE TEMP TABLE IF NOT EXISTS ") + (table + 5) + "(" + columns + ");DELETE FROM " +
                      table + ";";
    for (const std::string& row : rows)
        sql += std::string("INSERT INTO ") + table + " VALUES(" + row + ");";
    run(db, sql);
}

void fillDatabases(sqlite3* db, const Catalog& catalog, const AskingSession&)
{
    std::vector<std::string> rows;
    for (const auto& entry : catalog.databases()) {
        const auto file = catalog.find(entry.name);
        const bool onDisk = file && !file->path.empty();
        std::error_code failed;
        const auto bytes = onDisk ? std::filesystem::file_size(file->path, failed) : 0;
        const std::string created = onDisk ? writtenAt(file->path) : systemDatabasesMade;
        rows.push_back(literal(entry.name) + "," + literal(entry.id) + "," + literal(created) + "," +
                       (onDisk ? literal(text::utf8FromPath(file->path)) : std::string("NULL")) + "," +
                       literal(failed ? 0LL : static_cast<long long>(bytes)) + "," + literal(dayOf(created)));
    }
    fillFacts(db, facts::databases, "name, id, created, filename, bytes, created_day", rows);
}

// Each session with what it does: the asking one runs, one that waits for a lock is suspended on
// its statement, the others wait for a command.
void fillSessions(sqlite3* db, const Catalog& catalog, const AskingSession& asking)
{
    std::map<std::string, int> ids;
    for (const auto& entry : catalog.databases())
        ids[entry.name] = entry.id;
    std::vector<std::string> rows;
    for (const auto& session : catalog.sessions()) {
        const auto id = ids.find(session.database);
        const bool self = session.facts.spid == asking.spid;
        const bool waiting = session.blockedBy != 0;
        const std::string status = self ? "runnable" : waiting ? "suspended" : "sleeping";
        const std::string command = self ? "SELECT" : waiting ? session.waitingCommand : "AWAITING COMMAND";
        rows.push_back(literal(session.facts.spid) + "," + literal(id == ids.end() ? 0 : id->second) + "," +
                       literal(session.database) + "," + literal(session.facts.host) + "," +
                       literal(session.facts.program) + "," + literal(session.facts.login) + "," +
                       literal(localTimestamp(session.facts.loginTime)) + "," + literal(session.blockedBy) + "," +
                       literal(status) + "," + literal(command) + "," + literal(self ? 1 : 0));
    }
    fillFacts(db, facts::sessions,
              "spid, dbid, dbname, host, program, login, login_time, blocked, status, cmd, is_self", rows);
}

// A table's object_id: the same for its name in every session, as SQL Server keeps it from its
// creation on.
long long objectId(const std::string& table)
{
    std::uint32_t hash = 2166136261u;
    for (char c : text::lowerAscii(table))
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return 100000 + static_cast<long long>(hash % 2000000000u);
}

struct SchemaObject {
    std::string name;
    bool view;
};

std::vector<SchemaObject> schemaObjects(sqlite3* db)
{
    std::vector<SchemaObject> objects;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, type FROM main.sqlite_master WHERE type IN ('table', 'view') ORDER BY rowid",
                           -1, &statement, nullptr) != SQLITE_OK)
        return objects;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        if (!isSqliteName(name))
            objects.push_back({name, type == "view"});
    }
    sqlite3_finalize(statement);
    return objects;
}

std::string fileTime(sqlite3* db)
{
    const char* file = sqlite3_db_filename(db, "main");
    return file && *file ? writtenAt(text::pathFromUtf8(file)) : systemDatabasesMade;
}

void fillObjects(sqlite3* db, const Catalog&, const AskingSession&)
{
    const std::string created = literal(fileTime(db));
    std::vector<std::string> rows;
    for (const auto& object : schemaObjects(db))
        rows.push_back(literal(objectId(object.name)) + "," + literal(object.name) + "," +
                       literal(object.view ? "V " : "U ") + "," + created);
    fillFacts(db, facts::objects, "object_id, name, type, created", rows);
}

std::string optional(const std::optional<int>& value)
{
    return value ? std::to_string(*value) : std::string("NULL");
}

void fillColumns(sqlite3* db, const Catalog&, const AskingSession&)
{
    std::vector<std::string> rows;
    for (const auto& object : schemaObjects(db)) {
        sqlite3_stmt* statement = nullptr;
        std::string quoted = "\"";
        for (char c : object.name)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        const std::string select = "SELECT * FROM main." + quoted + "\"";
        if (sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            continue;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const std::string name = sqlite3_column_name(statement, c);
            const char* declared = sqlite3_column_decltype(statement, c);
            int notNull = 0, primaryKey = 0, autoIncrement = 0;
            if (!object.view)
                sqlite3_table_column_metadata(db, "main", object.name.c_str(), name.c_str(), nullptr, nullptr, &notNull,
                                              &primaryKey, &autoIncrement);
            const CatalogType type = catalogType(declared ? declared : "", !(notNull || primaryKey));
            // SQLite numbers the rows of an INTEGER PRIMARY KEY itself, as an IDENTITY column is numbered.
            const bool identity = primaryKey && type.name == "int";
            const bool nullable = !(notNull || primaryKey);
            rows.push_back(literal(objectId(object.name)) + "," + literal(object.name) + "," +
                           literal(object.view ? "VIEW" : "BASE TABLE") + "," + literal(name) + "," + literal(c + 1) +
                           "," + literal(type.name) + "," + literal(type.systemTypeId) + "," + literal(type.maxLength) +
                           "," + literal(type.precision) + "," + literal(type.scale) + "," + literal(nullable ? 1 : 0) +
                           "," + literal(identity ? 1 : 0) + "," + optional(type.characters) + "," +
                           optional(type.octets) + "," + optional(type.radix) + "," + literal(type.odbcType) + "," +
                           literal(type.odbcPrecision) + "," + literal(type.odbcLength) + "," +
                           literal(type.sqlDataType) + "," + optional(type.datetimeSub) + "," +
                           literal(type.ssDataType) + "," + (type.text ? literal(serverCollation) : "NULL"));
        }
        sqlite3_finalize(statement);
    }
    fillFacts(db, facts::columns,
              "object_id, table_name, table_type, name, column_id, type_name, system_type_id, max_length, precision,"
              " scale, is_nullable, is_identity, char_length, octet_length, radix, odbc_type, odbc_precision,"
              " odbc_length, sql_data_type, datetime_sub, ss_type, collation",
              rows);
}

using FactsFiller = void (*)(sqlite3* db, const Catalog& catalog, const AskingSession& asking);

const std::pair<const char*, FactsFiller> factsTables[] = {
    {facts::databases, fillDatabases},
    {facts::sessions, fillSessions},
    {facts::objects, fillObjects},
    {facts::columns, fillColumns},
};

std::string padded(const std::string& expression, int width) { return paddedColumn(expression, width); }

struct ViewColumn {
    std::string name;
    std::string value;  // SQL over the row of the facts table (the database's name: ?db)
};

struct CatalogView {
    const char* table;   // the temporary table that holds it
    const char* schema;  // "sys", "INFORMATION_SCHEMA"; nullptr: a compatibility view (dbo, sys or none)
    const char* name;
    const char* facts;   // the facts table it is made of, one row for each of its rows
    std::vector<ViewColumn> columns;
};

// The columns that sys.objects, sys.tables and sysobjects share.
std::vector<ViewColumn> objectColumns()
{
    return {{"name", "name"},
            {"object_id", "object_id"},
            {"principal_id", "NULL"},
            {"schema_id", "1"},
            {"parent_object_id", "0"},
            {"type", "type"},
            {"type_desc", "CASE WHEN type = 'V ' THEN 'VIEW' ELSE 'USER_TABLE' END"},
            {"create_date", "created"},
            {"modify_date", "created"},
            {"is_ms_shipped", "0"},
            {"is_published", "0"},
            {"is_schema_published", "0"}};
}

std::vector<ViewColumn> tableColumns()
{
    auto columns = objectColumns();
    const std::vector<ViewColumn> more = {
        {"lob_data_space_id", "0"},
        {"filestream_data_space_id", "NULL"},
        {"max_column_id_used", "(SELECT max(c.column_id) FROM temp.tds_columns c WHERE c.object_id = f.object_id)"},
        {"lock_on_bulk_load", "0"},
        {"uses_ansi_nulls", "1"},
        {"is_replicated", "0"},
        {"has_replication_filter", "0"},
        {"is_merge_published", "0"},
        {"is_sync_tran_subscribed", "0"},
        {"has_unchecked_assembly_data", "0"},
        {"text_in_row_limit", "0"},
        {"large_value_types_out_of_row", "0"},
        {"is_tracked_by_cdc", "0"},
        {"lock_escalation", "0"},
        {"lock_escalation_desc", "'TABLE'"},
        {"is_filetable", "0"},
        {"durability", "0"},
        {"durability_desc", "'SCHEMA_AND_DATA'"},
        {"is_memory_optimized", "0"},
        {"temporal_type", "0"},
        {"temporal_type_desc", "'NON_TEMPORAL_TABLE'"},
        {"history_table_id", "NULL"},
        {"is_remote_data_archive_enabled", "0"},
        {"is_external", "0"},
        {"history_retention_period", "NULL"},
        {"history_retention_period_unit", "NULL"},
        {"history_retention_period_unit_desc", "NULL"},
        {"is_node", "0"},
        {"is_edge", "0"},
        {"data_retention_period", "NULL"},
        {"data_retention_period_unit", "NULL"},
        {"data_retention_period_unit_desc", "NULL"},
        {"ledger_type", "0"},
        {"ledger_type_desc", "'NON_LEDGER_TABLE'"},
        {"ledger_view_id", "NULL"},
        {"is_dropped_ledger_table", "0"},
    };
    columns.insert(columns.end(), more.begin(), more.end());
    return columns;
}

const std::string padded128(const std::string& expression) { return padded(expression, 128); }

const std::vector<CatalogView>& catalogViews()
{
    static const std::vector<CatalogView> views = {
        {"temp.sys_databases", "sys", "databases", facts::databases,
         {{"name", "name"},
          {"database_id", "id"},
          {"source_database_id", "NULL"},
          {"owner_sid", "X'01'"},
          {"create_date", "created"},
          {"compatibility_level", "160"},
          {"collation_name", std::string("'") + serverCollation + "'"},
          {"user_access", "0"},
          {"user_access_desc", "'MULTI_USER'"},
          {"is_read_only", "0"},
          {"is_auto_close_on", "0"},
          {"is_auto_shrink_on", "0"},
          {"state", "0"},
          {"state_desc", "'ONLINE'"},
          {"is_in_standby", "0"},
          {"is_cleanly_shutdown", "0"},
          {"is_supplemental_logging_enabled", "0"},
          {"snapshot_isolation_state", "0"},
          {"snapshot_isolation_state_desc", "'OFF'"},
          {"is_read_committed_snapshot_on", "0"},
          {"recovery_model", "CASE WHEN id IN (1, 2, 4) THEN 3 ELSE 1 END"},
          {"recovery_model_desc", "CASE WHEN id IN (1, 2, 4) THEN 'SIMPLE' ELSE 'FULL' END"},
          {"page_verify_option", "2"},
          {"page_verify_option_desc", "'CHECKSUM'"},
          {"is_auto_create_stats_on", "1"},
          {"is_auto_create_stats_incremental_on", "0"},
          {"is_auto_update_stats_on", "1"},
          {"is_auto_update_stats_async_on", "0"},
          {"is_ansi_null_default_on", "0"},
          {"is_ansi_nulls_on", "0"},
          {"is_ansi_padding_on", "0"},
          {"is_ansi_warnings_on", "0"},
          {"is_arithabort_on", "0"},
          {"is_concat_null_yields_null_on", "0"},
          {"is_numeric_roundabort_on", "0"},
          {"is_quoted_identifier_on", "0"},
          {"is_recursive_triggers_on", "0"},
          {"is_cursor_close_on_commit_on", "0"},
          {"is_local_cursor_default", "0"},
          {"is_fulltext_enabled", "0"},
          {"is_trustworthy_on", "0"},
          {"is_db_chaining_on", "0"},
          {"is_parameterization_forced", "0"},
          {"is_master_key_encrypted_by_server", "0"},
          {"is_query_store_on", "0"},
          {"is_published", "0"},
          {"is_subscribed", "0"},
          {"is_merge_published", "0"},
          {"is_distributor", "0"},
          {"is_sync_with_backup", "0"},
          {"service_broker_guid", "X'00000000000000000000000000000000'"},
          {"is_broker_enabled", "0"},
          {"log_reuse_wait", "0"},
          {"log_reuse_wait_desc", "'NOTHING'"},
          {"is_date_correlation_on", "0"},
          {"is_cdc_enabled", "0"},
          {"is_encrypted", "0"},
          {"is_honor_broker_priority_on", "0"},
          {"replica_id", "NULL"},
          {"group_database_id", "NULL"},
          {"resource_pool_id", "NULL"},
          {"default_language_lcid", "NULL"},
          {"default_language_name", "NULL"},
          {"default_fulltext_language_lcid", "NULL"},
          {"default_fulltext_language_name", "NULL"},
          {"is_nested_triggers_on", "NULL"},
          {"is_transform_noise_words_on", "NULL"},
          {"two_digit_year_cutoff", "NULL"},
          {"containment", "0"},
          {"containment_desc", "'NONE'"},
          {"target_recovery_time_in_seconds", "60"},
          {"delayed_durability", "0"},
          {"delayed_durability_desc", "'DISABLED'"},
          {"is_memory_optimized_elevate_to_snapshot_on", "0"},
          {"is_federation_member", "0"},
          {"is_remote_data_archive_enabled", "0"},
          {"is_mixed_page_allocation_on", "0"},
          {"is_temporal_history_retention_enabled", "1"},
          {"catalog_collation_type", "0"},
          {"catalog_collation_type_desc", "'DATABASE_DEFAULT'"},
          {"physical_database_name", "name"},
          {"is_result_set_caching_on", "0"},
          {"is_accelerated_database_recovery_on", "0"},
          {"is_tempdb_spill_to_remote_store", "0"},
          {"is_stale_page_detection_on", "0"},
          {"is_memory_optimized_enabled", "1"},
          {"is_data_retention_enabled", "0"},
          {"is_ledger_on", "0"},
          {"is_change_feed_enabled", "0"}}},
        {"temp.sysdatabases", nullptr, "sysdatabases", facts::databases,
         {{"name", "name"},
          {"dbid", "id"},
          {"sid", "X'01'"},
          {"mode", "0"},
          {"status", "65536"},
          {"status2", "1090519040"},
          {"crdate", "created"},
          {"reserved", "'1900-01-01 00:00:00.000'"},
          {"category", "0"},
          {"cmptlevel", "160"},
          {"filename", "filename"},
          {"version", "957"}}},
        // Like SQL Server's, the view pads its names with blanks to their column's width.
        {"temp.sysprocesses", nullptr, "sysprocesses", facts::sessions,
         {{"spid", "spid"},
          {"kpid", "0"},
          {"blocked", "blocked"},
          {"waittype", "X'0000'"},
          {"waittime", "0"},
          {"lastwaittype", padded("CASE WHEN blocked <> 0 THEN 'LCK_M_S' ELSE 'MISCELLANEOUS' END", 32)},
          {"waitresource", padded("''", 256)},
          {"dbid", "dbid"},
          {"uid", "1"},
          {"cpu", "0"},
          {"physical_io", "0"},
          {"memusage", "0"},
          {"login_time", "login_time"},
          {"last_batch", "login_time"},
          {"ecid", "0"},
          {"open_tran", "0"},
          {"status", padded("status", 30)},
          {"sid", "X'01'"},
          {"hostname", padded128("host")},
          {"program_name", padded128("program")},
          {"hostprocess", padded("''", 10)},
          {"cmd", padded("cmd", 16)},
          {"nt_domain", padded128("''")},
          {"nt_username", padded128("''")},
          {"net_address", padded("''", 12)},
          {"net_library", padded("'TCP/IP'", 12)},
          {"loginame", padded128("login")},
          {"context_info", "X''"},
          {"sql_handle", "X'0000000000000000000000000000000000000000'"},
          {"stmt_start", "0"},
          {"stmt_end", "0"},
          {"request_id", "0"},
          {"page_resource", "NULL"}}},
        {"temp.sys_dm_exec_sessions", "sys", "dm_exec_sessions", facts::sessions,
         {{"session_id", "spid"},
          {"login_time", "login_time"},
          {"host_name", "host"},
          {"program_name", "program"},
          {"host_process_id", "NULL"},
          {"client_version", "7"},
          {"client_interface_name", "NULL"},
          {"security_id", "X'01'"},
          {"login_name", "login"},
          {"nt_domain", "''"},
          {"nt_user_name", "''"},
          {"status", "CASE WHEN is_self = 1 THEN 'running' ELSE 'sleeping' END"},
          {"context_info", "NULL"},
          {"cpu_time", "0"},
          {"memory_usage", "0"},
          {"total_scheduled_time", "0"},
          {"total_elapsed_time", "0"},
          {"endpoint_id", "4"},
          {"last_request_start_time", "login_time"},
          {"last_request_end_time", "login_time"},
          {"reads", "0"},
          {"writes", "0"},
          {"logical_reads", "0"},
          {"is_user_process", "1"},
          {"text_size", "2147483647"},
          {"language", "'us_english'"},
          {"date_format", "'mdy'"},
          {"date_first", "7"},
          {"quoted_identifier", "1"},
          {"arithabort", "0"},
          {"ansi_null_dflt_on", "1"},
          {"ansi_defaults", "0"},
          {"ansi_warnings", "1"},
          {"ansi_padding", "1"},
          {"ansi_nulls", "1"},
          {"concat_null_yields_null", "1"},
          {"transaction_isolation_level", "2"},
          {"lock_timeout", "-1"},
          {"deadlock_priority", "0"},
          {"row_count", "0"},
          {"prev_error", "0"},
          {"original_security_id", "X'01'"},
          {"original_login_name", "login"},
          {"last_successful_logon", "NULL"},
          {"last_unsuccessful_logon", "NULL"},
          {"unsuccessful_logons", "NULL"},
          {"group_id", "2"},
          {"database_id", "dbid"},
          {"authenticating_database_id", "1"},
          {"open_transaction_count", "0"},
          {"page_server_reads", "0"},
          {"contained_availability_group_id", "NULL"}}},
        {"temp.sys_objects", "sys", "objects", facts::objects, objectColumns()},
        {"temp.sys_tables", "sys", "tables", "temp.tds_objects WHERE type = 'U '", tableColumns()},
        {"temp.sysobjects", nullptr, "sysobjects", facts::objects,
         {{"name", "name"},
          {"id", "object_id"},
          {"xtype", "type"},
          {"uid", "1"},
          {"info", "0"},
          {"status", "0"},
          {"base_schema_ver", "0"},
          {"replinfo", "0"},
          {"parent_obj", "0"},
          {"crdate", "created"},
          {"ftcatid", "0"},
          {"schema_ver", "0"},
          {"stats_schema_ver", "0"},
          {"type", "type"},
          {"userstat", "CASE WHEN type = 'U ' THEN 1 ELSE 0 END"},
          {"sysstat", "CASE WHEN type = 'U ' THEN 3 ELSE 2 END"},
          {"indexdel", "0"},
          {"refdate", "created"},
          {"version", "0"},
          {"deltrig", "0"},
          {"instrig", "0"},
          {"updtrig", "0"},
          {"seltrig", "0"},
          {"category", "0"},
          {"cache", "0"}}},
        {"temp.sys_columns", "sys", "columns", facts::columns,
         {{"object_id", "object_id"},
          {"name", "name"},
          {"column_id", "column_id"},
          {"system_type_id", "system_type_id"},
          {"user_type_id", "system_type_id"},
          {"max_length", "max_length"},
          {"precision", "precision"},
          {"scale", "scale"},
          {"collation_name", "collation"},
          {"is_nullable", "is_nullable"},
          {"is_ansi_padded", "CASE WHEN char_length IS NULL THEN 0 ELSE 1 END"},
          {"is_rowguidcol", "0"},
          {"is_identity", "is_identity"},
          {"is_computed", "0"},
          {"is_filestream", "0"},
          {"is_replicated", "0"},
          {"is_non_sql_subscribed", "0"},
          {"is_merge_published", "0"},
          {"is_dts_replicated", "0"},
          {"is_xml_document", "0"},
          {"xml_collection_id", "0"},
          {"default_object_id", "0"},
          {"rule_object_id", "0"},
          {"is_sparse", "0"},
          {"is_column_set", "0"},
          {"generated_always_type", "0"},
          {"generated_always_type_desc", "'NOT_APPLICABLE'"},
          {"encryption_type", "NULL"},
          {"encryption_type_desc", "NULL"},
          {"encryption_algorithm_name", "NULL"},
          {"column_encryption_key_id", "NULL"},
          {"column_encryption_key_database_name", "NULL"},
          {"is_hidden", "0"},
          {"is_masked", "0"},
          {"graph_type", "NULL"},
          {"graph_type_desc", "NULL"},
          {"is_data_deletion_filter_column", "0"},
          {"ledger_view_column_type", "NULL"},
          {"ledger_view_column_type_desc", "NULL"},
          {"is_dropped_ledger_column", "0"}}},
        {"temp.information_schema_tables", "INFORMATION_SCHEMA", "TABLES", facts::objects,
         {{"TABLE_CATALOG", "?db"},
          {"TABLE_SCHEMA", "'dbo'"},
          {"TABLE_NAME", "name"},
          {"TABLE_TYPE", "CASE WHEN type = 'V ' THEN 'VIEW' ELSE 'BASE TABLE' END"}}},
        {"temp.information_schema_columns", "INFORMATION_SCHEMA", "COLUMNS", facts::columns,
         {{"TABLE_CATALOG", "?db"},
          {"TABLE_SCHEMA", "'dbo'"},
          {"TABLE_NAME", "table_name"},
          {"COLUMN_NAME", "name"},
          {"ORDINAL_POSITION", "column_id"},
          {"COLUMN_DEFAULT", "NULL"},
          {"IS_NULLABLE", "CASE WHEN is_nullable = 1 THEN 'YES' ELSE 'NO' END"},
          {"DATA_TYPE", "type_name"},
          {"CHARACTER_MAXIMUM_LENGTH", "char_length"},
          {"CHARACTER_OCTET_LENGTH", "octet_length"},
          {"NUMERIC_PRECISION", "CASE WHEN radix IS NULL THEN NULL ELSE precision END"},
          {"NUMERIC_PRECISION_RADIX", "radix"},
          {"NUMERIC_SCALE", "CASE WHEN radix = 10 THEN scale END"},
          {"DATETIME_PRECISION", "CASE WHEN type_name IN ('datetime', 'date') THEN scale END"},
          {"CHARACTER_SET_CATALOG", "NULL"},
          {"CHARACTER_SET_SCHEMA", "NULL"},
          {"CHARACTER_SET_NAME",
           "CASE WHEN type_name IN ('nvarchar', 'nchar') THEN 'UNICODE' WHEN collation IS NOT NULL THEN 'iso_1' END"},
          {"COLLATION_CATALOG", "NULL"},
          {"COLLATION_SCHEMA", "NULL"},
          {"COLLATION_NAME", "collation"},
          {"DOMAIN_CATALOG", "NULL"},
          {"DOMAIN_SCHEMA", "NULL"},
          {"DOMAIN_NAME", "NULL"}}},
    };
    return views;
}

// The facts table a view or a procedure's query reads: the first word of its source.
std::string factsTableOf(const char* source)
{
    const std::string text = source;
    return text.substr(0, text.find(' '));
}

void fillView(sqlite3* db, const CatalogView& view, const AskingSession& asking)
{
    std::string select;
    for (const ViewColumn& column : view.columns)
        select += (select.empty() ? "" : ", ") + column.value + " AS \"" + column.name + "\"";
    const std::string source = view.facts;
    const auto where = source.find(' ');
    const std::string from = source.substr(0, where) + " f" + (where == std::string::npos ? "" : source.substr(where));
    const std::string sql = std::string("DROP TABLE IF EXISTS ") + view.table + ";CREATE TEMP TABLE " + (view.table + 5) +
                            " AS SELECT " + withDatabase(select, asking.database) + " FROM " + from + ";";
    run(db, sql);
}

// The parts of a dotted name at tokens[i] ("" for the empty owner of "db..name") and how many
// tokens it takes.
std::vector<std::string> dottedName(const std::vector<Token>& tokens, std::size_t i, std::size_t to, std::size_t& length)
{
    std::vector<std::string> parts;
    std::size_t k = i, end = i;
    while (k < to && tokens[k].isName()) {
        parts.push_back(tokens[k].text);
        end = ++k;
        if (k >= to || !tokens[k].isSymbol("."))
            break;
        ++k;
        if (k < to && tokens[k].isSymbol(".")) {
            parts.emplace_back();
            ++k;
        }
    }
    length = end - i;
    return parts;
}

bool spells(const CatalogView& view, const std::vector<std::string>& parts)
{
    if (parts.empty() || parts.size() > 3 || !sameText(parts.back(), view.name))
        return false;
    if (parts.size() == 1)
        return view.schema == nullptr;
    const std::string& schema = parts[parts.size() - 2];
    if (view.schema)
        return sameText(schema, view.schema);
    return schema.empty() || sameText(schema, "dbo") || sameText(schema, "sys");
}

} // namespace

std::string withDatabase(std::string sql, const std::string& database)
{
    for (auto at = sql.find("?db"); at != std::string::npos; at = sql.find("?db", at + 1))
        sql.replace(at, 3, quoteString(database));
    return sql;
}

std::string paddedColumn(const std::string& expression, int width)
{
    const std::string w = std::to_string(width);
    return "substr(" + expression + " || '" + std::string(static_cast<std::size_t>(width), ' ') + "', 1, " + w + ")";
}

const char* catalogViewAt(const std::vector<Token>& tokens, std::size_t from, std::size_t i, std::size_t to,
                          std::size_t& length)
{
    if (i > from && tokens[i - 1].isSymbol("."))
        return nullptr;  // a part of a longer name
    if (!tokens[i].isName())
        return nullptr;
    std::size_t taken = 0;
    const auto parts = dottedName(tokens, i, to, taken);
    for (const CatalogView& view : catalogViews())
        if (spells(view, parts)) {
            length = taken;
            return view.table;
        }
    return nullptr;
}

void refreshViews(sqlite3* db, const Catalog& catalog, const std::vector<std::string>& tables,
                  const AskingSession& asking)
{
    const auto named = [&](const std::string& table) {
        return std::find(tables.begin(), tables.end(), table) != tables.end();
    };
    std::set<std::string> needed;
    for (const std::string& table : tables)
        needed.insert(table);
    for (const CatalogView& view : catalogViews())
        if (named(view.table)) {
            needed.insert(factsTableOf(view.facts));
            if (std::string(view.table) == "temp.sys_tables")
                needed.insert(facts::columns);
        }
    for (const auto& [table, fill] : factsTables)
        if (needed.count(table))
            fill(db, catalog, asking);
    for (const CatalogView& view : catalogViews())
        if (named(view.table))
            fillView(db, view, asking);
}

} // namespace standin
