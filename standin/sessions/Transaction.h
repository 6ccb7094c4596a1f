#pragma once

// A session's transaction as SQL Server keeps it: a count of BEGINs, the ENVCHANGE tokens that tell
// the client, and underneath SQLite's write transaction, begun only when the first statement writes
// (so that reads take no lock of SQLite's that a writer's commit would wait for).

#include "standin/language/BatchSplitter.h"
#include "standin/sessions/LockTable.h"
#include "standin/sessions/SessionDatabase.h"
#include "standin/wire/Reply.h"

#include <cstdint>
#include <optional>

namespace standin {

class Transaction {
public:
    // `exitAfterCommit`: for tests of a server dying at its commit point, the process ends right
    // after a commit, before it answers.
    Transaction(SessionDatabase& database, LockTable& locks, Reply& reply, std::uint16_t spid,
                bool exitAfterCommit = false);

    int count() const { return count_; }

    std::optional<ServerError> begin();
    // The commit point: what the transaction wrote is in the file once SQLite's COMMIT returns.
    std::optional<ServerError> commit();
    // Ends the transaction, whatever its count; `quiet` sends nothing (the connection is closing).
    std::optional<ServerError> rollback(bool quiet = false);

    // Before a statement that writes: SQLite's write transaction, waiting for another writer to end
    // its own; false when the client gave up waiting.
    bool startWriting();
    // After each statement: its read locks go; outside a transaction what it wrote is committed.
    void endStatement(bool succeeded);
    // SQLite ended the transaction itself (some failures roll back everything): tell the client.
    void noticeSqliteRollback();

private:
    Bytes descriptor() const;
    void endSqliteTransaction(bool commit);

    SessionDatabase& database_;
    LockTable& locks_;
    Reply& reply_;
    const std::uint16_t spid_;
    const bool exitAfterCommit_;
    int count_ = 0;
    bool writing_ = false;  // SQLite's write transaction is open
    std::uint64_t id_ = 0;
    std::uint64_t serial_ = 0;
};

} // namespace standin
