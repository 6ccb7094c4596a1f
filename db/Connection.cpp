#include "db/Connection.h"

#include "db/OdbcConnectionString.h"
#include "db/internal/Attributes.h"
#include "db/internal/Odbc.h"
#include "db/internal/ServerName.h"
#include "text/Text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace db {

namespace {

using namespace internal;

constexpr SQLULEN loginTimeoutSeconds = 15;

// A connection that reached no server: refused, unanswered, or no answer in time. A server that
// answered and refused the login is not among them.
bool reachedNoServer(const Error& failure)
{
    const std::string& state = failure.sqlState();
    return state.rfind("08", 0) == 0 || state == "HYT00" || state == "HYT01";
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

EnvironmentHandle newEnvironment()
{
    EnvironmentHandle environment;
    checked(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment.out()),
            {.handleType = SQL_HANDLE_ENV,
             .handle = SQL_NULL_HANDLE,
             .withoutRecord = "The ODBC driver manager could not be initialised"});
    checked(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0),
            {SQL_HANDLE_ENV, environment.get()});
    return environment;
}

// The running program's file name without its extension ("ChangeYearToval", "update-toval"): the
// server's session view shows it, so whoever holds a database can be told by name.
std::string programName()
{
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    // Converted by our own helper, which never throws: the library's conversion throws for a file
    // name that is not valid UTF-16.
    const std::wstring name = std::filesystem::path(path).stem().wstring();
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
#else
    std::error_code error;
    const std::u8string name = std::filesystem::read_symlink("/proc/self/exe", error).stem().u8string();
    return std::string(name.begin(), name.end());
#endif
}

std::vector<std::string> driversOf(SQLHANDLE environment)
{
    std::vector<std::string> drivers;
    SQLWCHAR name[512];
    SQLWCHAR attributes[2048];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // SQL_NO_DATA after the last driver. A list that cannot be read ends where it broke, on purpose:
    // a driver named in CHANGEYEAR_ODBC needs no list, and without one the choice of a driver says
    // what to install.
    while (succeeded(SQLDriversW(environment, direction, name, 512, &nameLength, attributes, 2048,
                                 &attributesLength))) {
        drivers.push_back(text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name))));
        direction = SQL_FETCH_NEXT;
    }
    return drivers;
}

} // namespace

void Connection::Impl::setAutocommit(bool on)
{
    const auto mode = static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    checked(SQLSetConnectAttr(connection.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0), call());
}

void Connection::Impl::endTransaction(short completion)
{
    if (!open || !inTransaction)
        throw Error("No transaction is under way on this connection", misuse::invalidTransactionState);
    checked(SQLEndTran(SQL_HANDLE_DBC, connection.get(), completion), call());
    inTransaction = false;
    setAutocommit(true);
}

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

Connection::~Connection()
{
    close();
    for (StatementUser* user : impl_->users)
        user->connectionGone();
}

void Connection::setConnectionString(const std::string& connectionString)
{
    if (impl_->open)
        throw Error("The connection string of an open connection cannot be replaced", misuse::connectionInUse);
    impl_->connectionString = connectionString;
}

const std::string& Connection::connectionString() const { return impl_->connectionString; }

std::string Connection::attribute(std::string_view key) const
{
    for (const auto& found : parseQuotedAttributes(impl_->connectionString)) {
        if (text::equalsIgnoringCase(found.key, key))
            return found.value;
    }
    return {};
}

void Connection::open()
{
    if (impl_->open)
        return;
    const std::string settings = environmentValue("CHANGEYEAR_ODBC");
    std::vector<std::string> secrets;
    for (const auto& attribute : parseOdbcAttributes(settings))
        secrets.push_back(attribute.value);

    EnvironmentHandle environment = newEnvironment();
    std::string odbc =
        toOdbcConnectionString(impl_->connectionString, settings, driversOf(environment.get()), programName(),
                               environmentValue("CHANGEYEAR_LOCAL_ADDRESS"));

    ConnectionHandle connection;
    checked(SQLAllocHandle(SQL_HANDLE_DBC, environment.get(), connection.out()),
            {SQL_HANDLE_ENV, environment.get(), secrets});
    checked(SQLSetConnectAttr(connection.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeoutSeconds),
                              0),
            {SQL_HANDLE_DBC, connection.get(), secrets});

    std::u16string wide = text::toUtf16(odbc);
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(connection.get(), nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                           SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    // The ODBC text holds the password of the setting; it lives no longer than needed.
    std::fill(wide.begin(), wide.end(), u'\0');
    std::fill(odbc.begin(), odbc.end(), '\0');
    try {
        checked(rc, {SQL_HANDLE_DBC, connection.get(), secrets});
    } catch (const Error& failure) {
        // The driver's text ("Unable to connect to data source") says nothing an operator can act on.
        if (!reachedNoServer(failure))
            throw;
        throw Error(unreachableServerMessage(attribute("Data Source"), failure.what()), failure.sqlState(),
                    failure.nativeError());
    }

    impl_->environment = std::move(environment);
    impl_->connection = std::move(connection);
    impl_->secrets = std::move(secrets);
    impl_->open = true;
    impl_->inTransaction = false;
}

void Connection::close()
{
    if (!impl_->open)
        return;
    for (StatementUser* user : impl_->users)
        user->connectionClosing();
    // Closing must not fail: a transaction left open is rolled back, and a connection that is already
    // broken is let go all the same, so the return codes of the rollback and the disconnect are let go.
    if (impl_->inTransaction)
        SQLEndTran(SQL_HANDLE_DBC, impl_->connection.get(), SQL_ROLLBACK);
    SQLDisconnect(impl_->connection.get());
    impl_->connection.reset();
    impl_->environment.reset();
    impl_->secrets.clear();
    impl_->open = false;
    impl_->inTransaction = false;
}

bool Connection::isOpen() const { return impl_->open; }

std::string Connection::currentCatalog() const
{
    if (!impl_->open)
        throw Error("A closed connection is on no database", misuse::connectionNotOpen);
    SQLWCHAR name[260] = {};
    SQLINTEGER length = 0;
    checked(SQLGetConnectAttrW(impl_->connection.get(), SQL_ATTR_CURRENT_CATALOG, name,
                               static_cast<SQLINTEGER>(sizeof name - sizeof name[0]), &length),
            impl_->call());
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name)));
}

void Connection::beginTransaction()
{
    if (!impl_->open)
        throw Error("A transaction needs an open connection", misuse::connectionNotOpen);
    if (impl_->inTransaction)
        throw Error("A transaction is already under way on this connection", misuse::invalidTransactionState);
    impl_->setAutocommit(false);
    impl_->inTransaction = true;
}

void Connection::commit() { impl_->endTransaction(SQL_COMMIT); }

void Connection::rollback() { impl_->endTransaction(SQL_ROLLBACK); }

bool Connection::inTransaction() const { return impl_->inTransaction; }

Transaction::Transaction(Connection& connection) : connection_(connection) { connection_.beginTransaction(); }

Transaction::~Transaction()
{
    if (!connection_.inTransaction())
        return;
    try {
        connection_.rollback();
    } catch (const std::exception&) {
    }
}

void Transaction::commit() { connection_.commit(); }

} // namespace db
