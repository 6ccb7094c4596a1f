#include "standin/sessions/LockTable.h"
#include "text/Text.h"

#include <algorithm>
#include <chrono>

namespace standin {

std::string LockTable::key(const std::string& database, const std::string& table)
{
    return text::lowerAscii(database) + '\n' + table;
}

bool LockTable::grantable(const void* owner, const Request& request) const
{
    const auto othersWrite = [&](const std::string& table) {
        const auto it = locks_.find(key(request.database, table));
        return it != locks_.end() && it->second.writer && it->second.writer != owner;
    };
    const auto othersRead = [&](const std::string& table) {
        const auto it = locks_.find(key(request.database, table));
        return it != locks_.end() &&
               std::any_of(it->second.readers.begin(), it->second.readers.end(), [&](const void* r) { return r != owner; });
    };
    return std::none_of(request.reads.begin(), request.reads.end(), othersWrite) &&
           std::none_of(request.writes.begin(), request.writes.end(), othersWrite) &&
           std::none_of(request.writes.begin(), request.writes.end(), othersRead);
}

const void* LockTable::holderAhead(const void* owner, const Request& request)
{
    std::lock_guard guard(mutex_);
    const auto other = [&](const std::string& table, bool writing) -> const void* {
        const auto it = locks_.find(key(request.database, table));
        if (it == locks_.end())
            return nullptr;
        if (it->second.writer && it->second.writer != owner)
            return it->second.writer;
        if (writing)
            for (const void* reader : it->second.readers)
                if (reader != owner)
                    return reader;
        return nullptr;
    };
    for (const auto& table : request.reads)
        if (const void* holder = other(table, false))
            return holder;
    for (const auto& table : request.writes)
        if (const void* holder = other(table, true))
            return holder;
    return nullptr;
}

LockTable::Outcome LockTable::acquire(const void* owner, const Request& request,
                                      const std::function<bool()>& cancelled, long timeoutMilliseconds)
{
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock guard(mutex_);
    while (!grantable(owner, request)) {
        if (timeoutMilliseconds >= 0 &&
            std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(timeoutMilliseconds))
            return Outcome::timedOut;
        changed_.wait_for(guard, std::chrono::milliseconds(50));
        guard.unlock();
        const bool givenUp = cancelled();
        guard.lock();
        if (givenUp)
            return Outcome::cancelled;
    }
    for (const auto& table : request.reads)
        locks_[key(request.database, table)].readers.insert(owner);
    for (const auto& table : request.writes)
        locks_[key(request.database, table)].writer = owner;
    return Outcome::granted;
}

void LockTable::releaseReads(const void* owner)
{
    {
        std::lock_guard guard(mutex_);
        for (auto it = locks_.begin(); it != locks_.end();) {
            it->second.readers.erase(owner);
            it = it->second.readers.empty() && !it->second.writer ? locks_.erase(it) : std::next(it);
        }
    }
    changed_.notify_all();
}

void LockTable::releaseAll(const void* owner)
{
    {
        std::lock_guard guard(mutex_);
        for (auto it = locks_.begin(); it != locks_.end();) {
            it->second.readers.erase(owner);
            if (it->second.writer == owner)
                it->second.writer = nullptr;
            it = it->second.readers.empty() && !it->second.writer ? locks_.erase(it) : std::next(it);
        }
    }
    changed_.notify_all();
}

} // namespace standin
