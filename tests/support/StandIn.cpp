#include "tests/support/StandIn.h"

#include "devtools/Loopback.h"
#include "devtools/Process.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string randomText(std::mt19937_64& random, std::size_t length)
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += letters[pick(random)];
    return text;
}

std::mt19937_64& generator()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return random;
}

struct Database {
    sqlite3* handle = nullptr;
    Database(const std::string& path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
            std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
            sqlite3_close(handle);
            throw std::runtime_error("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(handle, 5000);
    }
    ~Database() { sqlite3_close(handle); }
};

} // namespace

std::string standInPath()
{
    return TDS_STANDIN_PATH;
}

std::string ownLoopbackAddress()
{
    return devtools::freeLoopbackAddress();
}

StandIn::StandIn() : StandIn(StandInOptions{}) {}

StandIn::StandIn(StandInOptions options) : options_(std::move(options))
{
    if (options_.encryption.empty()) {
        const char* chosen = std::getenv("CHANGEYEAR_TEST_ENCRYPTION");
        options_.encryption = chosen ? chosen : "";
    }
    auto& random = generator();
    fs::path dir;
    for (int attempt = 0;; ++attempt) {
        dir = fs::temp_directory_path() / ("standin-" + randomText(random, 12));
        std::error_code error;
        if (fs::create_directory(dir, error))
            break;
        if (attempt > 20)
            throw std::runtime_error("cannot create a temporary data folder: " + error.message());
    }
    dataDir_ = dir.string();
    // Beside the databases, under names no database file can have.
    certificateFile_ = (dir / ".certificate.pem").string();
    logFile_ = (dir / ".server.log").string();
    user_ = options_.user.empty() ? "u" + randomText(random, 8) : options_.user;
    password_ = options_.password.empty() ? "p" + randomText(random, 16) : options_.password;
    try {
        start();
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(dataDir_, ignored);
        throw;
    }
}

StandIn::~StandIn()
{
    stop();
    std::error_code ignored;
    fs::remove_all(dataDir_, ignored);
}

void StandIn::start()
{
    if (pid_ > 0)
        return;
    const std::string path = standInPath();
    const std::string login = user_ + ":" + password_;
    std::vector<std::string> args{path, "--data", dataDir_, "--login", login, "--port", std::to_string(options_.port)};
    if (!options_.encryption.empty())
        args.insert(args.end(), {"--encryption", options_.encryption});
    if (options_.encryption != "off")
        args.insert(args.end(), {"--write-certificate", certificateFile_});
    args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
    const devtools::ProcessWithOutput started = devtools::startReadingOutput(args, options_.environment, logFile_);
    pid_ = started.pid;

    // The first line names the port; anything else (or silence) means the server did not come up.
    const std::string line = devtools::readUntil(started.output, "\n", std::chrono::seconds(15));
    close(started.output);

    const std::string prefix = "listening on 127.";
    const auto colon = line.rfind(':');
    if (line.rfind(prefix, 0) != 0 || line.find('\n') == std::string::npos || colon == std::string::npos) {
        stop();
        throw std::runtime_error("tds-standin did not start (it said: \"" + line + "\", and: \"" + log() + "\")");
    }
    address_ = line.substr(std::string("listening on ").size(), colon - std::string("listening on ").size());
    port_ = std::stoi(line.substr(colon + 1));
}

void StandIn::stop()
{
    if (pid_ <= 0)
        return;
    kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string StandIn::databasePath(const std::string& name) const
{
    return (fs::path(dataDir_) / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()) + u8".sqlite")).string();
}

void StandIn::createDatabase(const std::string& name, const std::string& sqliteScript)
{
    const std::string finalPath = databasePath(name);
    const std::string partPath = (fs::path(dataDir_) / ("." + randomText(generator(), 12) + ".part")).string();
    {
        Database db(partPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        char* error = nullptr;
        if (sqlite3_exec(db.handle, sqliteScript.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            std::error_code ignored;
            fs::remove(partPath, ignored);
            throw std::runtime_error("script for database " + name + " failed: " + message);
        }
    }
    fs::rename(partPath, finalPath);
}

std::vector<std::vector<std::string>> StandIn::queryFile(const std::string& name, const std::string& sql) const
{
    Database db(databasePath(name), SQLITE_OPEN_READONLY);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("query on " + name + " failed: " + sqlite3_errmsg(db.handle));
    std::vector<std::vector<std::string>> rows;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    std::string message = sqlite3_errmsg(db.handle);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        throw std::runtime_error("query on " + name + " failed: " + message);
    return rows;
}

std::string StandIn::log() const
{
    std::ifstream file(logFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool StandIn::databaseExists(const std::string& name) const
{
    return fs::exists(fs::path(databasePath(name)));
}

void StandIn::removeDatabase(const std::string& name)
{
    fs::remove(fs::path(databasePath(name)));
}

// The server is named by its address, as under Wine: no test leaves loopback, nor asks a resolver.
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
