#pragma once

// A bare ODBC client for the stand-in's tests: raw wide-character calls through the FreeTDS driver,
// so the tests depend on nothing of the tool's own data layer.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace standintest {

// One message of the server as the driver hands it on.
struct Message {
    long number = 0;
    int level = 0;
    int state = 0;
    std::string text;  // vendor prefixes removed
};

// A failed call: the first diagnostic record's text (vendor prefixes kept) and native error number.
struct OdbcError : std::runtime_error {
    OdbcError(const std::string& text, long native, std::string all)
        : std::runtime_error(text), native(native), allRecords(std::move(all)) {}
    long native;
    std::string allRecords;
    std::vector<Message> messages;  // of a refused connection
};

using Row = std::vector<std::optional<std::string>>;

// Everything a statement brought back: its messages (informational ones and errors, in order),
// the first column of its first row, if it had one, with that column's type as the driver
// describes it (see describedType), and the names of its first result's columns.
struct Answer {
    std::vector<Message> messages;
    std::optional<std::string> firstValue;
    std::optional<std::string> firstType;
    std::optional<std::vector<std::string>> columnNames;  // of the first result that has columns
};

// A parameter bound to a ? of a statement: its SQL Server type, its value as text (a varbinary's in
// hexadecimal digits), and whether the statement gives it back.
struct Parameter {
    std::string declaration;           // "int", "nvarchar(10)", "decimal(5,2)"
    std::optional<std::string> value;  // nullopt: NULL; an output parameter's value after the run
    bool output = false;
};

struct Outcome {
    std::vector<Row> rows;              // of the first result set, values as UTF-8
    long rowCount = -1;                 // SQLRowCount after the statement
    std::vector<std::string> messages;  // informational records, vendor prefixes removed
};

class OdbcClient {
public:
    // `attributes` go after Driver/Server, e.g. "Port=..;UID=..;PWD=..;Database=..".
    explicit OdbcClient(const std::string& connectionString);
    ~OdbcClient();
    OdbcClient(const OdbcClient&) = delete;
    OdbcClient& operator=(const OdbcClient&) = delete;

    Outcome run(const std::string& sql);
    // Runs a batch to its end without throwing on the server's errors.
    Answer answer(const std::string& sql);
    // As answer(), with parameters bound to the statement's ? marks (SQLBindParameter): run once by
    // SQLExecDirect (FreeTDS sends sp_executesql), or, with `executions`, prepared (SQLPrepare) and
    // run that many times (SQLExecute: FreeTDS prepares and runs in one call, then runs the handle).
    // The answer of each run; the output parameters get the values of the last.
    std::vector<Answer> answer(const std::string& sql, std::vector<Parameter>& parameters, int executions = 0);
    // The messages of a refused connection; empty when the connection is made (and closed again).
    static std::vector<Message> loginMessages(const std::string& connectionString);
    // Executes and fetches only the first row, leaving the rest unread, then closes the cursor.
    Row firstRowOnly(const std::string& sql);
    // Runs a statement and cancels it from another thread after `delay`; returns the SQLSTATE
    // of the outcome ("00000" when it finished first).
    std::string cancelWhileRunning(const std::string& sql, std::chrono::milliseconds delay);
    void setAutocommit(bool on);
    void commit();
    void rollback();

private:
    void* environment_ = nullptr;
    void* connection_ = nullptr;
};

// A result column's type as SQL Server names it, from what the driver says of it: the type's name
// (SQLColAttribute, SQL_DESC_TYPE_NAME) with the length of a text or binary, the precision and
// scale of a decimal, the digits of a datetime2's seconds (SQLDescribeCol).
std::string describedType(void* statement, unsigned short column);

// The server's text without the "[vendor][driver][server]" prefixes.
std::string withoutPrefixes(std::string text);

} // namespace standintest
