#pragma once

// Table locks held by sessions, as SQL Server holds them under READ COMMITTED: a statement reads a
// table once no other session holds an uncommitted write on it, and writes it once no other
// session reads or writes it; read locks go at the statement's end, write locks at the end of the
// transaction. A wait has no time-out of the server's own: it lasts until the lock is free or the
// client gives up (an attention) or leaves.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace standin {

class LockTable {
public:
    struct Request {
        std::string database;
        std::set<std::string> reads, writes;  // table names in lower case
    };
    enum class Outcome { granted, cancelled, timedOut };

    // Waits for the locks; `cancelled` is asked a few times a second while it waits. A negative
    // time-out waits as long as it takes.
    Outcome acquire(const void* owner, const Request& request, const std::function<bool()>& cancelled,
                    long timeoutMilliseconds = -1);
    // Another session whose lock the request would wait for now; nullptr when it would be granted.
    const void* holderAhead(const void* owner, const Request& request);
    void releaseReads(const void* owner);
    void releaseAll(const void* owner);

private:
    struct Lock {
        std::multiset<const void*> readers;
        const void* writer = nullptr;
    };
    bool grantable(const void* owner, const Request& request) const;
    static std::string key(const std::string& database, const std::string& table);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Lock> locks_;
};

} // namespace standin
