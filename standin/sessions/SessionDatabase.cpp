#include "standin/sessions/SessionDatabase.h"

#include "standin/language/Collation.h"
#include "standin/language/SqlFunctions.h"
#include "standin/language/TypeConversions.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace standin {

namespace {

constexpr int progressSteps = 20000;  // virtual machine steps between looks at the client
constexpr auto busyPause = std::chrono::milliseconds(10);

// Another connection writes: wait, unless the client gives up or the lock time-out runs out.
int waitWhileBusy(void* self, int count)
{
    if (!static_cast<SessionDatabase*>(self)->keepWaiting(count))
        return 0;
    std::this_thread::sleep_for(busyPause);
    return 1;
}

int checkProgress(void* self)
{
    return static_cast<SessionDatabase*>(self)->interrupted() ? 1 : 0;
}

} // namespace

SessionDatabase::SessionDatabase(Catalog& catalog, std::function<bool()> interrupted)
    : catalog_(catalog), interrupted_(std::move(interrupted))
{
}

SessionDatabase::~SessionDatabase()
{
    close();
}

bool SessionDatabase::open(const std::string& name)
{
    close();
    auto file = catalog_.enter(name, owner());
    if (!file)
        return false;
    const std::string path = file->path.empty() ? std::string(":memory:") : text::utf8FromPath(file->path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (file->path.empty() ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        catalog_.leave(file->name, owner());
        return false;
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_handler(db_, waitWhileBusy, this);
    sqlite3_progress_handler(db_, progressSteps, checkProgress, this);
    installCollation(db_);
    installFunctions(db_);
    installTypeConversions(db_);
    installCatalogFunctions(db_, catalogFunctions_);
    confine(db_, access_);
    name_ = file->name;
    return true;
}

bool SessionDatabase::keepWaiting(int count)
{
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        waitBegan_ = now;
    if (interrupted())
        return false;
    return lockTimeoutMilliseconds_ < 0 || now - waitBegan_ < std::chrono::milliseconds(lockTimeoutMilliseconds_);
}

void SessionDatabase::close()
{
    if (!db_)
        return;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    catalog_.leave(name_, owner());
}

} // namespace standin
