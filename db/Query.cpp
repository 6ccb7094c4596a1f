#include "db/Query.h"

#include "db/Connection.h"
#include "db/internal/Odbc.h"
#include "text/Text.h"

#include <algorithm>
#include <cstdlib>

namespace db {

namespace {

using namespace internal;

// The statement time-out, 30 s; CHANGEYEAR_STATEMENT_TIMEOUT (seconds, 1 to 3600) shortens it for
// tests that wait for it.
SQLULEN queryTimeoutSeconds()
{
    constexpr SQLULEN standard = 30, longest = 3600;
    const char* setting = std::getenv("CHANGEYEAR_STATEMENT_TIMEOUT");
    if (!setting || !*setting)
        return standard;
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(setting, &end, 10);
    return *end == '\0' && seconds >= 1 && seconds <= longest ? static_cast<SQLULEN>(seconds) : standard;
}

} // namespace

struct Query::Impl final : StatementUser {
    Connection::Impl* connection = nullptr;
    std::vector<std::string> lines;
    StatementHandle statement;
    bool open = false;
    bool eof = true;
    std::vector<std::string> columnNames;
    std::vector<std::string> row;
    std::vector<std::string> messages;

    ~Impl() { detach(); }

    void attach(Connection::Impl* target)
    {
        detach();
        connection = target;
        if (connection)
            connection->users.push_back(this);
    }

    void detach()
    {
        release();
        if (connection)
            std::erase(connection->users, static_cast<StatementUser*>(this));
        connection = nullptr;
    }

    void release() noexcept
    {
        statement.reset();
        open = false;
        eof = true;
        columnNames.clear();
        row.clear();
    }

    void connectionClosing() noexcept override { release(); }
    void connectionGone() noexcept override
    {
        release();
        connection = nullptr;
    }

    const std::vector<std::string>& secrets() const
    {
        static const std::vector<std::string> none;
        return connection ? connection->secrets : none;
    }

    // The statement's call as its failure is told; a statement outlives no connection (connectionGone
    // frees it), so the fallback is for form alone.
    Call call() const
    {
        return connection ? connection->call(SQL_HANDLE_STMT, statement.get()) : Call{SQL_HANDLE_STMT, statement.get()};
    }

    // A call on the statement: a failure ends the statement, once the error is read off it.
    SQLRETURN checkedOnStatement(SQLRETURN rc, Expect expect = Expect::Success)
    {
        try {
            return checked(rc, call(), expect);
        } catch (const Error&) {
            release();
            throw;
        }
    }

    // A call that runs the batch on, up to a result or a row, or to its end (SQL_NO_DATA); success
    // with information hands over the server's messages.
    SQLRETURN check(SQLRETURN rc)
    {
        rc = checkedOnStatement(rc, Expect::SuccessOrNoData);
        if (rc == SQL_SUCCESS_WITH_INFO)
            collectMessages(SQL_HANDLE_STMT, statement.get(), secrets(), messages);
        return rc;
    }

    // Sends the text as one batch on a new statement.
    SQLRETURN run()
    {
        if (!connection || !connection->open)
            throw Error("The query has no open connection", misuse::connectionNotOpen);
        release();
        messages.clear();
        checked(SQLAllocHandle(SQL_HANDLE_STMT, connection->connection.get(), statement.out()), connection->call());
        const SQLULEN timeout = queryTimeoutSeconds();
        checkedOnStatement(SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0));
        std::string text;
        for (const auto& line : lines)
            text += line + "\r\n";
        std::u16string wide = text::toUtf16(text);
        return check(SQLExecDirectW(statement.get(), reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS));
    }

    // Walks through the remaining results, so that an error in a later statement of the batch, and
    // the messages that come with it, are not lost.
    void drain()
    {
        while (check(SQLMoreResults(statement.get())) != SQL_NO_DATA) {
        }
    }

    SQLSMALLINT columnCount()
    {
        SQLSMALLINT count = 0;
        checkedOnStatement(SQLNumResultCols(statement.get(), &count));
        return count;
    }

    void describeColumns(SQLSMALLINT count)
    {
        columnNames.clear();
        for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(count); ++column) {
            std::vector<SQLWCHAR> name(256);
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            auto describe = [&] {
                return SQLDescribeColW(statement.get(), column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                       &nameLength, &type, &size, &digits, &nullable);
            };
            checkedOnStatement(describe());
            if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
                name.resize(static_cast<std::size_t>(nameLength) + 1);
                checkedOnStatement(describe());
            }
            const auto length = std::min<std::size_t>(static_cast<std::size_t>(nameLength), name.size() - 1);
            columnNames.push_back(text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), length)));
        }
    }

    std::string readColumn(SQLUSMALLINT column)
    {
        std::u16string value;
        constexpr std::size_t chunk = 1024;
        SQLWCHAR buffer[chunk + 1];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = checkedOnStatement(SQLGetData(statement.get(), column, SQL_C_WCHAR, buffer, sizeof buffer,
                                                               &indicator),
                                                    Expect::SuccessOrNoData);
            if (rc == SQL_NO_DATA)
                break;
            if (indicator == SQL_NULL_DATA)
                return {};
            // A longer value comes in pieces; each but the last fills the buffer less its terminator.
            const bool more = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > chunk * sizeof(SQLWCHAR);
            const std::size_t units = more ? chunk : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
            value.append(reinterpret_cast<const char16_t*>(buffer), units);
            if (rc == SQL_SUCCESS)
                break;
        }
        return text::toUtf8(value);
    }

    void fetch()
    {
        const SQLRETURN rc = check(SQLFetch(statement.get()));
        if (rc == SQL_NO_DATA) {
            eof = true;
            row.clear();
            drain();
            return;
        }
        eof = false;
        row.clear();
        for (SQLUSMALLINT column = 1; column <= columnNames.size(); ++column)
            row.push_back(readColumn(column));
    }
};

Query::Query(Connection* connection) : impl_(std::make_unique<Impl>())
{
    if (connection)
        impl_->attach(connection->impl_.get());
}

Query::~Query() = default;

void Query::setConnection(Connection& connection) { impl_->attach(connection.impl_.get()); }

void Query::close() { impl_->release(); }

void Query::clearText() { impl_->lines.clear(); }

void Query::addLine(const std::string& line) { impl_->lines.push_back(line); }

const std::vector<std::string>& Query::lines() const { return impl_->lines; }

void Query::open()
{
    if (impl_->open)
        return;
    SQLRETURN rc = impl_->run();
    // Statements before the first result with columns (a USE, an update) give only counts.
    SQLSMALLINT count = 0;
    while (rc != SQL_NO_DATA && (count = impl_->columnCount()) == 0)
        rc = impl_->check(SQLMoreResults(impl_->statement.get()));
    impl_->open = true;
    if (rc == SQL_NO_DATA) {
        impl_->eof = true;
        return;
    }
    impl_->describeColumns(count);
    impl_->fetch();
}

bool Query::isOpen() const { return impl_->open; }

bool Query::eof() const { return impl_->eof; }

void Query::next()
{
    if (!impl_->open)
        throw Error("The query is not open", misuse::invalidCursorState);
    if (impl_->eof)
        return;
    impl_->fetch();
}

std::string Query::field(const std::string& name) const
{
    if (!impl_->open || impl_->eof)
        throw Error("The query stands on no row, so it has no field '" + name + "'", misuse::invalidCursorState);
    for (std::size_t i = 0; i < impl_->columnNames.size(); ++i)
        if (text::equalsIgnoringCase(impl_->columnNames[i], name))
            return impl_->row[i];
    throw Error("The query has no field '" + name + "'", misuse::columnNotFound);
}

void Query::execute()
{
    if (impl_->run() != SQL_NO_DATA)
        impl_->drain();
    impl_->release();
}

const std::vector<std::string>& Query::messages() const { return impl_->messages; }

} // namespace db
