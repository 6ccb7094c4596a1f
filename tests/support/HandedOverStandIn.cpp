// The stand-in fixture for test programs built for Windows and run under Wine. Such a program cannot
// start the Linux tds-standin itself, so it asks the test launcher (tests/windows/wine-run.sh.in),
// which starts and stops native ones on request, through files in the control folder named by
// CHANGEYEAR_TEST_STANDIN. Databases are made and read through the server itself with raw ODBC
// calls, since MinGW has no SQLite: an empty file is an empty SQLite database, which the server then
// fills by running the script.

#include "tests/support/StandIn.h"
#include "text/Text.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The driver's wide characters are UTF-16 on Windows.
std::wstring wide(const std::string& utf8)
{
    const std::u16string units = text::toUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* units, std::size_t length)
{
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(units), length));
}

fs::path fileOf(const std::string& dataDir, const std::string& database)
{
    return text::pathFromUtf8(dataDir) / text::pathFromUtf8(database + ".sqlite");
}

// One connection on one database of the handed-over server, closed when it goes.
class Session {
public:
    Session(const std::string& attributes, const std::string& database)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_);
        SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_);
        // Only the wide calls: Wine's odbc32 forwards the narrow ones badly.
        std::wstring text = wide(attributes);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc = SQLDriverConnectW(connection_, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                                               out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            const std::string message = diagnostic(SQL_HANDLE_DBC, connection_);
            release();
            throw std::runtime_error("cannot open database " + database + " of the stand-in: " + message);
        }
        connected_ = true;
        // By USE rather than in the connection string, where FreeTDS would misread a '}' in the name.
        std::string quoted;
        for (char c : database)
            quoted += c == ']' ? std::string("]]") : std::string(1, c);
        try {
            run("USE [" + quoted + "]");
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("cannot open database " + database + " of the stand-in: " + error.what());
        }
    }
    ~Session() { release(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs a batch; returns the rows of its last result set, every value as text.
    std::vector<std::vector<std::string>> run(const std::string& sql)
    {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement);
        std::wstring text = wide(sql);
        SQLRETURN rc = SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            const std::string message = diagnostic(SQL_HANDLE_STMT, statement);
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
            throw std::runtime_error(message);
        }
        std::vector<std::vector<std::string>> rows;
        do {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(statement, &columns);
            if (columns == 0)
                continue;
            rows.clear();
            while (SQL_SUCCEEDED(SQLFetch(statement))) {
                std::vector<std::string> row;
                for (SQLUSMALLINT i = 1; i <= columns; ++i) {
                    std::wstring value;
                    wchar_t buffer[512];
                    SQLLEN indicator = 0;
                    bool isNull = false;
                    for (;;) {
                        const SQLRETURN got = SQLGetData(statement, i, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                        if (!SQL_SUCCEEDED(got))
                            break;
                        if (indicator == SQL_NULL_DATA) {
                            isNull = true;
                            break;
                        }
                        value += buffer;
                        if (got == SQL_SUCCESS)
                            break;
                    }
                    row.push_back(isNull ? "NULL" : narrow(value.data(), value.size()));
                }
                rows.push_back(std::move(row));
            }
        } while (SQL_SUCCEEDED(SQLMoreResults(statement)));
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
        return rows;
    }

private:
    static std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle)
    {
        SQLWCHAR state[6];
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, text, 2048, &length)))
            return "no diagnostic";
        return narrow(reinterpret_cast<const wchar_t*>(text), static_cast<std::size_t>(length));
    }

    void release()
    {
        if (connected_)
            SQLDisconnect(connection_);
        connected_ = false;
        if (connection_)
            SQLFreeHandle(SQL_HANDLE_DBC, connection_);
        if (environment_)
            SQLFreeHandle(SQL_HANDLE_ENV, environment_);
        connection_ = environment_ = SQL_NULL_HANDLE;
    }

    SQLHENV environment_ = SQL_NULL_HANDLE;
    SQLHDBC connection_ = SQL_NULL_HANDLE;
    bool connected_ = false;
};

fs::path controlFolder()
{
    const char* setting = std::getenv("CHANGEYEAR_TEST_STANDIN");
    if (!setting || !*setting)
        throw std::runtime_error("CHANGEYEAR_TEST_STANDIN is not set: under Wine the stand-in is started by the "
                                 "test launcher, so run this test through it (CTest does)");
    return text::pathFromUtf8(setting);
}

// Leaves a request for the launcher (whole, by renaming) and waits for its answer.
std::string ask(const std::string& request, const std::string& content, const std::string& answer)
{
    const fs::path control = controlFolder();
    std::ofstream(control / (request + ".part"), std::ios::binary) << content;
    fs::rename(control / (request + ".part"), control / request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(control / answer)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the test launcher did not answer " + request);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(control / answer, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(control / answer);
    return text;
}

// The prefix and then random letters (built in place: "u" + text draws a false GCC 12 warning).
std::string randomText(const char* prefix, std::size_t length)
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string text = prefix;
    for (std::size_t i = 0; i < length; ++i)
        text += letters[pick(random)];
    return text;
}

} // namespace

std::string standInPath()
{
    return "tds-standin (started by the test launcher)";
}

// A program under Wine cannot bind the loopback addresses beside 127.0.0.1 to find a free one.
std::string ownLoopbackAddress()
{
    return "auto";
}

StandIn::StandIn() : StandIn(StandInOptions{}) {}

// The launcher starts every server alike but for its login, its port and its loopback address with
// the Browser on it; a test that needs other server options runs on Linux only.
StandIn::StandIn(StandInOptions options) : options_(std::move(options))
{
    for (std::size_t i = 0; i < options_.arguments.size(); i += 2) {
        const std::string& option = options_.arguments[i];
        if ((option != "--address" && option != "--browser" && option != "--instance") ||
            i + 1 >= options_.arguments.size())
            throw std::logic_error("the stand-in handed over under Wine takes no option " + option);
    }
    if (!options_.environment.empty())
        throw std::logic_error("the stand-in handed over under Wine takes no environment of its own");
    user_ = options_.user.empty() ? randomText("u", 8) : options_.user;
    password_ = options_.password.empty() ? randomText("p", 16) : options_.password;
    requestName_ = randomText("s", 12);
    start();
}

std::string StandIn::log() const { return {}; }

StandIn::~StandIn()
{
    try {
        stop();
    } catch (...) {
        // The launcher stops every server it started when the program ends.
    }
}

// The data folder is the login's own and outlives a stop, as with a server started here.
void StandIn::start()
{
    if (pid_ > 0)
        return;
    // The login, the port, then the options, a line each.
    std::string request = user_ + ":" + password_ + "\n" + std::to_string(options_.port) + "\n";
    for (const auto& argument : options_.arguments)
        request += argument + "\n";
    const std::string answer = ask(requestName_ + ".start", request, requestName_ + ".started");
    const auto first = answer.find(';');
    const auto second = answer.find(';', first + 1);
    port_ = std::stoi(answer.substr(0, first));
    if (port_ <= 0 || second == std::string::npos)
        throw std::runtime_error("tds-standin did not start (the test launcher could not start it)");
    address_ = answer.substr(first + 1, second - first - 1);
    dataDir_ = answer.substr(second + 1);
    pid_ = 1;
}

void StandIn::stop()
{
    if (pid_ <= 0)
        return;
    ask(requestName_ + ".stop", "", requestName_ + ".stopped");
    pid_ = -1;
}

std::string StandIn::databasePath(const std::string& name) const
{
    return fileOf(dataDir_, name).string();
}

void StandIn::createDatabase(const std::string& name, const std::string& sqliteScript)
{
    std::ofstream file(fileOf(dataDir_, name), std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot create the file of database " + name);
    file.close();
    Session session(odbcSetting(), name);
    try {
        session.run(sqliteScript);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("script for database " + name + " failed: " + error.what());
    }
}

std::vector<std::vector<std::string>> StandIn::queryFile(const std::string& name, const std::string& sql) const
{
    Session session(odbcSetting(), name);
    try {
        return session.run(sql);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("query on " + name + " failed: " + error.what());
    }
}

bool StandIn::databaseExists(const std::string& name) const
{
    return fs::exists(fileOf(dataDir_, name));
}

void StandIn::removeDatabase(const std::string& name)
{
    fs::remove(fileOf(dataDir_, name));
}

// FreeTDS does not know Windows' "." for the local server: the server is named here.
std::string StandIn::odbcSetting() const
{
    return "Server=" + address_ + ";" + odbcSettingWithoutServer();
}

std::string StandIn::odbcSettingWithoutServer() const
{
    return "Driver=FreeTDS;Port=" + std::to_string(port_) + ";UID=" + user_ + ";PWD=" + password_ +
           ";TDS_Version=7.4";
}

} // namespace testsupport
