#include "tests/standin/OdbcClient.h"
#include "text/Text.h"

#include <algorithm>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <thread>

namespace standintest {

namespace {

std::string narrow(const SQLWCHAR* text, std::size_t units)
{
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

std::vector<SQLWCHAR> wide(const std::string& text)
{
    const std::u16string units = text::toUtf16(text);
    std::vector<SQLWCHAR> out(units.begin(), units.end());
    out.push_back(0);
    return out;
}

struct Diagnostic {
    std::string text;
    long native = 0;
};

std::vector<Diagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<Diagnostic> records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6];
        SQLINTEGER native = 0;
        SQLWCHAR text[4096];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text, 4096, &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        records.push_back({narrow(text, static_cast<std::size_t>(std::min<SQLSMALLINT>(length, 4095))), native});
    }
    return records;
}

// The SQL Server driver fields that carry a message's level and state.
constexpr SQLSMALLINT diagnosticState = -1150;
constexpr SQLSMALLINT diagnosticSeverity = -1151;

void appendMessages(SQLSMALLINT type, SQLHANDLE handle, std::vector<Message>& messages)
{
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6];
        SQLINTEGER native = 0;
        SQLWCHAR text[4096];
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 4096, &length)))
            break;
        Message message;
        message.number = native;
        message.text = withoutPrefixes(narrow(text, static_cast<std::size_t>(std::min<SQLSMALLINT>(length, 4095))));
        SQLINTEGER value = 0;
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(type, handle, i, diagnosticSeverity, &value, SQL_IS_INTEGER, nullptr)))
            message.level = value;
        value = 0;
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(type, handle, i, diagnosticState, &value, SQL_IS_INTEGER, nullptr)))
            message.state = value;
        messages.push_back(std::move(message));
    }
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    const auto records = diagnostics(type, handle);
    std::string all;
    for (const auto& record : records)
        all += record.text + "\n";
    if (records.empty())
        throw OdbcError(std::string(what) + " failed without a diagnostic", 0, all);
    throw OdbcError(records.front().text, records.front().native, all);
}

struct Statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    explicit Statement(SQLHDBC connection)
    {
        check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), SQL_HANDLE_DBC, connection, "SQLAllocHandle");
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
};

// The result's column names as the driver describes them (an unnamed column: empty).
std::vector<std::string> columnNames(SQLHSTMT statement, SQLSMALLINT columns)
{
    std::vector<std::string> names;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLWCHAR name[256];
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColW(statement, c, name, 256, &length, &type, &size, &digits, &nullable);
        names.push_back(narrow(name, static_cast<std::size_t>(std::clamp<SQLSMALLINT>(length, 0, 255))));
    }
    return names;
}

Row fetchRow(SQLHSTMT statement, SQLSMALLINT columns)
{
    Row row;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        std::vector<SQLWCHAR> value;
        bool null = false;
        for (;;) {
            SQLWCHAR chunk[1024];
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(statement, c, SQL_C_WCHAR, chunk, sizeof chunk, &indicator);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, SQL_HANDLE_STMT, statement, "SQLGetData");
            if (indicator == SQL_NULL_DATA) {
                null = true;
                break;
            }
            const std::size_t room = sizeof chunk / sizeof chunk[0] - 1;
            const std::size_t got = (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) > room)
                                        ? room
                                        : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
            value.insert(value.end(), chunk, chunk + got);
            if (rc == SQL_SUCCESS)
                break;
        }
        if (null)
            row.emplace_back(std::nullopt);
        else
            row.emplace_back(narrow(value.data(), value.size()));
    }
    return row;
}

// How a parameter of the declared SQL Server type is bound: its ODBC type, size and digits.
struct Binding {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    bool binary = false;
};

Binding bindingFor(const std::string& declaration)
{
    const auto open = declaration.find('(');
    const std::string type = text::lowerAscii(declaration.substr(0, open));
    long first = 0, second = 0;
    if (open != std::string::npos) {
        const std::string inside = declaration.substr(open + 1);
        first = text::lowerAscii(inside).rfind("max", 0) == 0 ? 0 : std::strtol(inside.c_str(), nullptr, 10);
        if (const auto comma = inside.find(','); comma != std::string::npos)
            second = std::strtol(inside.c_str() + comma + 1, nullptr, 10);
    }
    const auto length = [&](SQLULEN otherwise) { return first > 0 ? static_cast<SQLULEN>(first) : otherwise; };
    if (type == "tinyint") return {SQL_TINYINT, 3, 0};
    if (type == "smallint") return {SQL_SMALLINT, 5, 0};
    if (type == "int") return {SQL_INTEGER, 10, 0};
    if (type == "bigint") return {SQL_BIGINT, 19, 0};
    if (type == "bit") return {SQL_BIT, 1, 0};
    if (type == "decimal" || type == "numeric")
        return {type == "decimal" ? SQLSMALLINT{SQL_DECIMAL} : SQLSMALLINT{SQL_NUMERIC}, length(18), static_cast<SQLSMALLINT>(second)};
    if (type == "money") return {SQL_DECIMAL, 19, 4};
    if (type == "smallmoney") return {SQL_DECIMAL, 10, 4};
    if (type == "float") return {SQL_DOUBLE, 15, 0};
    if (type == "real") return {SQL_REAL, 7, 0};
    if (type == "nvarchar") return {SQL_WVARCHAR, length(4000), 0};
    if (type == "nchar") return {SQL_WCHAR, length(1), 0};
    if (type == "varchar") return {SQL_VARCHAR, length(8000), 0};
    if (type == "char") return {SQL_CHAR, length(1), 0};
    if (type == "varbinary") return {SQL_VARBINARY, length(8000), 0, true};
    if (type == "date") return {SQL_TYPE_DATE, 10, 0};
    if (type == "datetime") return {SQL_TYPE_TIMESTAMP, 23, 3};
    if (type == "smalldatetime") return {SQL_TYPE_TIMESTAMP, 16, 0};
    if (type == "datetime2") return {SQL_TYPE_TIMESTAMP, 27, 7};
    throw std::runtime_error("no ODBC binding for the type " + declaration);
}

std::vector<unsigned char> fromHex(const std::string& digits)
{
    std::vector<unsigned char> bytes;
    const std::size_t from = digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0 ? 2 : 0;
    for (std::size_t i = from; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

void collectAnswer(SQLHSTMT statement, SQLRETURN rc, Answer& answer)
{
    while (rc != SQL_NO_DATA && rc != SQL_INVALID_HANDLE) {
        appendMessages(SQL_HANDLE_STMT, statement, answer.messages);
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(statement, &columns)) && columns > 0) {
            if (!answer.firstType)
                answer.firstType = describedType(statement, 1);
            if (!answer.columnNames)
                answer.columnNames = columnNames(statement, columns);
            SQLRETURN fetched;
            while ((fetched = SQLFetch(statement)) != SQL_NO_DATA) {
                if (!SQL_SUCCEEDED(fetched)) {
                    appendMessages(SQL_HANDLE_STMT, statement, answer.messages);
                    break;
                }
                Row row = fetchRow(statement, 1);
                if (!answer.firstValue)
                    answer.firstValue = row.at(0).value_or("NULL");
            }
        }
        rc = SQLMoreResults(statement);
    }
}

} // namespace

std::string withoutPrefixes(std::string text)
{
    while (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            break;
        text.erase(0, close + 1);
    }
    return text;
}

OdbcClient::OdbcClient(const std::string& connectionString)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    environment_ = env;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    connection_ = dbc;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    auto text = wide(connectionString);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        const auto records = diagnostics(SQL_HANDLE_DBC, dbc);
        std::string all;
        for (const auto& record : records)
            all += record.text + "\n";
        OdbcError failure(records.empty() ? "connect failed" : records.front().text,
                          records.empty() ? 0 : records.front().native, all);
        appendMessages(SQL_HANDLE_DBC, dbc, failure.messages);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw failure;
    }
}

OdbcClient::~OdbcClient()
{
    SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    SQLFreeHandle(SQL_HANDLE_ENV, environment_);
}

Outcome OdbcClient::run(const std::string& sql)
{
    Statement statement(connection_);
    auto text = wide(sql);
    Outcome outcome;
    const SQLRETURN rc = SQLExecDirectW(statement.handle, text.data(), SQL_NTS);
    check(rc, SQL_HANDLE_STMT, statement.handle, "SQLExecDirectW");
    if (rc == SQL_SUCCESS_WITH_INFO)
        for (const auto& record : diagnostics(SQL_HANDLE_STMT, statement.handle))
            outcome.messages.push_back(withoutPrefixes(record.text));
    SQLLEN count = -1;
    SQLRowCount(statement.handle, &count);
    outcome.rowCount = static_cast<long>(count);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement.handle, &columns);
    if (columns > 0) {
        for (;;) {
            const SQLRETURN fetched = SQLFetch(statement.handle);
            if (fetched == SQL_NO_DATA)
                break;
            check(fetched, SQL_HANDLE_STMT, statement.handle, "SQLFetch");
            outcome.rows.push_back(fetchRow(statement.handle, columns));
        }
    }
    // Later statements of the batch may still fail.
    while (true) {
        const SQLRETURN more = SQLMoreResults(statement.handle);
        if (more == SQL_NO_DATA)
            break;
        check(more, SQL_HANDLE_STMT, statement.handle, "SQLMoreResults");
    }
    return outcome;
}

std::string describedType(void* statement, unsigned short column)
{
    SQLWCHAR name[128] = {};
    SQLSMALLINT nameBytes = 0;
    check(SQLColAttributeW(statement, column, SQL_DESC_TYPE_NAME, name, sizeof name, &nameBytes, nullptr),
          SQL_HANDLE_STMT, statement, "SQLColAttribute");
    SQLWCHAR label[256];
    SQLSMALLINT labelLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    check(SQLDescribeColW(statement, column, label, 256, &labelLength, &sqlType, &size, &digits, &nullable),
          SQL_HANDLE_STMT, statement, "SQLDescribeCol");
    const std::string type = narrow(name, static_cast<std::size_t>(nameBytes) / sizeof(SQLWCHAR));
    if (type == "decimal" || type == "numeric")
        return type + "(" + std::to_string(size) + "," + std::to_string(digits) + ")";
    if (type == "nvarchar" || type == "varchar" || type == "varbinary" || type == "nchar" || type == "char")
        return type + "(" + (size == 0 || size > 8000 ? std::string("max") : std::to_string(size)) + ")";
    if (type == "datetime2")
        return type + "(" + std::to_string(digits) + ")";
    return type;
}

Answer OdbcClient::answer(const std::string& sql)
{
    Statement statement(connection_);
    auto text = wide(sql);
    Answer answer;
    collectAnswer(statement.handle, SQLExecDirectW(statement.handle, text.data(), SQL_NTS), answer);
    return answer;
}

std::vector<Answer> OdbcClient::answer(const std::string& sql, std::vector<Parameter>& parameters, int executions)
{
    Statement statement(connection_);
    auto text = wide(sql);
    constexpr std::size_t outputUnits = 1024;
    // The buffers stay in place until the driver has written the output parameters.
    std::vector<std::vector<SQLWCHAR>> texts(parameters.size());
    std::vector<std::vector<unsigned char>> binaries(parameters.size());
    std::vector<SQLLEN> indicators(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& parameter = parameters[i];
        const Binding binding = bindingFor(parameter.declaration);
        SQLPOINTER data = nullptr;
        SQLLEN room = 0;
        SQLSMALLINT cType = SQL_C_WCHAR;
        if (binding.binary && !parameter.output) {
            cType = SQL_C_BINARY;
            binaries[i] = fromHex(parameter.value.value_or(""));
            data = binaries[i].data();
            room = static_cast<SQLLEN>(binaries[i].size());
            indicators[i] = room;
        } else {
            texts[i] = wide(parameter.value.value_or(""));
            if (parameter.output)
                texts[i].resize(outputUnits);
            data = texts[i].data();
            room = static_cast<SQLLEN>(texts[i].size() * sizeof(SQLWCHAR));
            indicators[i] = parameter.output ? SQL_NULL_DATA : SQL_NTS;
        }
        if (!parameter.value && !parameter.output)
            indicators[i] = SQL_NULL_DATA;
        check(SQLBindParameter(statement.handle, static_cast<SQLUSMALLINT>(i + 1),
                               parameter.output ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT, cType, binding.sqlType,
                               binding.size, binding.digits, data, room, &indicators[i]),
              SQL_HANDLE_STMT, statement.handle, "SQLBindParameter");
    }
    std::vector<Answer> answers;
    if (executions > 0) {
        check(SQLPrepareW(statement.handle, text.data(), SQL_NTS), SQL_HANDLE_STMT, statement.handle, "SQLPrepareW");
        for (int run = 0; run < executions; ++run)
            collectAnswer(statement.handle, SQLExecute(statement.handle), answers.emplace_back());
    } else {
        collectAnswer(statement.handle, SQLExecDirectW(statement.handle, text.data(), SQL_NTS), answers.emplace_back());
    }
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].output)
            parameters[i].value = indicators[i] == SQL_NULL_DATA
                                      ? std::nullopt
                                      : std::optional<std::string>(narrow(texts[i].data(), static_cast<std::size_t>(indicators[i]) / sizeof(SQLWCHAR)));
    return answers;
}

std::vector<Message> OdbcClient::loginMessages(const std::string& connectionString)
{
    try {
        OdbcClient client(connectionString);
    } catch (const OdbcError& failure) {
        return failure.messages;
    }
    return {};
}

Row OdbcClient::firstRowOnly(const std::string& sql)
{
    Statement statement(connection_);
    auto text = wide(sql);
    check(SQLExecDirectW(statement.handle, text.data(), SQL_NTS), SQL_HANDLE_STMT, statement.handle, "SQLExecDirectW");
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement.handle, &columns);
    check(SQLFetch(statement.handle), SQL_HANDLE_STMT, statement.handle, "SQLFetch");
    Row row = fetchRow(statement.handle, columns);
    check(SQLCloseCursor(statement.handle), SQL_HANDLE_STMT, statement.handle, "SQLCloseCursor");
    return row;
}

std::string OdbcClient::cancelWhileRunning(const std::string& sql, std::chrono::milliseconds delay)
{
    Statement statement(connection_);
    auto text = wide(sql);
    std::thread canceller([&] {
        std::this_thread::sleep_for(delay);
        SQLCancel(statement.handle);
    });
    SQLRETURN rc = SQLExecDirectW(statement.handle, text.data(), SQL_NTS);
    while (SQL_SUCCEEDED(rc))
        rc = SQLFetch(statement.handle);
    canceller.join();
    if (rc == SQL_NO_DATA)
        return "00000";
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLWCHAR message[512];
    SQLSMALLINT length = 0;
    SQLGetDiagRecW(SQL_HANDLE_STMT, statement.handle, 1, state, &native, message, 512, &length);
    return narrow(state, 5);
}

void OdbcClient::setAutocommit(bool on)
{
    check(SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, connection_, "SQLSetConnectAttr");
}

void OdbcClient::commit()
{
    check(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT), SQL_HANDLE_DBC, connection_, "SQLEndTran");
}

void OdbcClient::rollback()
{
    check(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK), SQL_HANDLE_DBC, connection_, "SQLEndTran");
}

} // namespace standintest
