#pragma once

// The SQLite connection of a session on its current database: opened with the server's collation,
// functions and confinement, and with waits (for another writer, or a long statement) that give way
// when the client sends an attention or leaves.

#include "standin/catalogue/Catalog.h"
#include "standin/catalogue/CatalogFunctions.h"
#include "standin/language/Confinement.h"

#include <chrono>
#include <functional>
#include <string>

struct sqlite3;

namespace standin {

// Why a statement stopped early: the client asked (an attention) or went away.
struct Interruption {
    bool attention = false;
    bool gone = false;
};

class SessionDatabase {
public:
    // `interrupted` tells whether the client has sent an attention or gone (and notes which).
    SessionDatabase(Catalog& catalog, std::function<bool()> interrupted);
    ~SessionDatabase();
    SessionDatabase(const SessionDatabase&) = delete;
    SessionDatabase& operator=(const SessionDatabase&) = delete;

    // Opens the database, leaving the one before; false when it does not exist or cannot be opened.
    bool open(const std::string& name);
    void close();

    sqlite3* handle() const { return db_; }
    // As the catalog spells it; a rename of it changes it.
    std::string& name() { return name_; }
    StatementAccess& access() { return access_; }
    // Who the session is to the catalog and its locks.
    const void* owner() const { return this; }
    bool interrupted() const { return interrupted_(); }
    // How long a statement waits for another session's write (SET LOCK_TIMEOUT; -1: as long as it
    // takes); `count` is how often SQLite has asked during this wait.
    void setLockTimeout(long milliseconds) { lockTimeoutMilliseconds_ = milliseconds; }
    bool keepWaiting(int count);

private:
    Catalog& catalog_;
    std::function<bool()> interrupted_;
    sqlite3* db_ = nullptr;
    std::string name_;
    StatementAccess access_;
    const CatalogFunctionsContext catalogFunctions_{catalog_, name_, this};
    long lockTimeoutMilliseconds_ = -1;
    std::chrono::steady_clock::time_point waitBegan_;
};

} // namespace standin
