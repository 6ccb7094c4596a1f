#include "standin/sessions/Transaction.h"

#include <sqlite3.h>

#include <cstdlib>

namespace standin {

Transaction::Transaction(SessionDatabase& database, LockTable& locks, Reply& reply, std::uint16_t spid,
                         bool exitAfterCommit)
    : database_(database), locks_(locks), reply_(reply), spid_(spid), exitAfterCommit_(exitAfterCommit)
{
}

Bytes Transaction::descriptor() const
{
    ByteWriter w;
    w.u64(id_);
    return w.bytes;
}

std::optional<ServerError> Transaction::begin()
{
    if (count_ == 0) {
        id_ = (static_cast<std::uint64_t>(spid_) << 32) | ++serial_;
        reply_.envChangeBytes(env::beginTransaction, descriptor(), {});
    }
    ++count_;
    return std::nullopt;
}

bool Transaction::startWriting()
{
    if (writing_)
        return true;
    // Waits in SQLite's busy handler while another connection writes.
    if (sqlite3_exec(database_.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    writing_ = true;
    return true;
}

void Transaction::endSqliteTransaction(bool commit)
{
    if (writing_ && !sqlite3_get_autocommit(database_.handle()))
        sqlite3_exec(database_.handle(), commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    writing_ = false;
    locks_.releaseAll(database_.owner());
}

void Transaction::endStatement(bool succeeded)
{
    locks_.releaseReads(database_.owner());
    if (count_ == 0 && writing_)
        endSqliteTransaction(succeeded);
}

std::optional<ServerError> Transaction::commit()
{
    if (count_ == 0)
        return ServerError{3902, 1, severity::user,
                           "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."};
    if (count_ > 1) {
        --count_;
        return std::nullopt;
    }
    if (writing_ && sqlite3_exec(database_.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return ServerError{50000, 1, severity::user, "The transaction could not be committed; it is still open."};
    // Committed: from here on the changes are in the file.
    if (exitAfterCommit_)
        std::_Exit(3);
    writing_ = false;
    locks_.releaseAll(database_.owner());
    count_ = 0;
    reply_.envChangeBytes(env::commitTransaction, {}, descriptor());
    return std::nullopt;
}

std::optional<ServerError> Transaction::rollback(bool quiet)
{
    if (count_ == 0) {
        if (quiet)
            return std::nullopt;
        return ServerError{3903, 1, severity::user,
                           "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."};
    }
    endSqliteTransaction(false);
    count_ = 0;
    if (!quiet)
        reply_.envChangeBytes(env::rollbackTransaction, {}, descriptor());
    return std::nullopt;
}

void Transaction::noticeSqliteRollback()
{
    if (!writing_ || !sqlite3_get_autocommit(database_.handle()))
        return;
    writing_ = false;
    locks_.releaseAll(database_.owner());
    if (count_ > 0) {
        count_ = 0;
        reply_.envChangeBytes(env::rollbackTransaction, {}, descriptor());
    }
}

} // namespace standin
