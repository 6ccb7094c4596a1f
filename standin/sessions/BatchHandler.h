#pragma once

// The handler of a session's SQL batches: splits a batch, refuses it whole for a compile error, and
// runs its statements one by one, each answered with SQL Server's tokens. A statement's run-time
// error ends that statement and the batch goes on, unless the error ends the batch (or XACT_ABORT
// is on, which also rolls the transaction back).

#include "standin/catalogue/Catalog.h"
#include "standin/language/BatchSplitter.h"
#include "standin/language/ParameterDeclarations.h"
#include "standin/language/SqlTypes.h"
#include "standin/language/SqliteDialect.h"
#include "standin/language/SqliteErrors.h"
#include "standin/language/SystemVariables.h"
#include "standin/sessions/SessionDatabase.h"
#include "standin/sessions/Transaction.h"
#include "standin/sessions/Variables.h"
#include "standin/wire/Reply.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace standin {

// The SET options a session keeps.
struct SessionOptions {
    bool implicitTransactions = false;
    bool noCount = false;
    bool xactAbort = false;
    long lockTimeoutMilliseconds = -1;  // -1: wait as long as it takes
    bool readUncommitted = false;       // reads take no locks
};

class BatchHandler {
public:
    enum class Outcome { ok, failed, batchAborted, cancelled, gone };

    BatchHandler(Reply& reply, Catalog& catalog, LockTable& locks, SessionDatabase& database, Transaction& transaction,
                 Interruption& interruption, std::uint16_t spid);

    // Runs a batch; the reply is left open for the session to end. Its @ variables are the given
    // ones (none: a batch of the client's own, which declares none).
    Outcome run(std::string text, Variables* variables = nullptr);

    // sp_executesql, called by an RPC or by EXEC: the statement, the declarations and the values
    // (named or in order), answered with the procedure's return status, output values and end.
    Outcome executeSql(const std::vector<RpcParameter>& parameters);
    // The statement with its declared parameters given the values (named or in order) that follow
    // `firstValue`; false when a value is missing or does not convert (and the error is sent).
    bool declareParameters(const std::string& statement, const std::string& declarations,
                           const std::vector<DeclaredParameter>& declared, const std::vector<RpcParameter>& parameters,
                           std::size_t firstValue, Variables& variables);

private:
    Outcome compile(const SplitBatch& batch);
    Outcome runStatement(const Statement& statement);
    Outcome runTransactionWord(const Statement& statement);
    Outcome runSet(const Statement& statement);
    Outcome runUse(const Statement& statement);
    Outcome runExec(const Statement& statement);
    bool callsExecuteSql(const Statement& statement) const;
    Outcome runExecuteSqlStatement(const Statement& statement);
    Outcome runAssignment(const Statement& statement);
    bool assignsVariables(const Statement& statement) const;
    Outcome runSelectAssignment(const Statement& statement);
    Outcome prepareWithVariables(const std::string& sql, const Statement& statement, sqlite3_stmt*& prepared);
    Outcome runAlterDatabase(const Statement& statement);
    Outcome runQuery(const Statement& statement);
    Outcome runPrepared(sqlite3_stmt* prepared, std::uint16_t commandCode);
    Outcome runRows(sqlite3_stmt* prepared);
    Outcome lockFor(sqlite3_stmt* prepared);
    Outcome lockTimedOut();
    std::optional<bool> conditionHolds(const Condition& condition);
    Outcome fail(const ServerError& error, ErrorScope scope);
    Outcome sqliteFailure(int code);
    Outcome interrupted() const;
    SessionFacts facts() const;
    // The statement as SQLite runs it, with the catalog views it reads filled for this session.
    SqliteStatement toSqliteWithViews(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                                      std::string_view source);
    // The line of the batch (from 1) on which a token stands.
    std::uint32_t lineAt(std::size_t token) const;

    Reply& reply_;
    Catalog& catalog_;
    LockTable& locks_;
    SessionDatabase& database_;
    Transaction& transaction_;
    Interruption& interruption_;
    const std::uint16_t spid_;
    SessionOptions options_;
    std::uint64_t lastRowCount_ = 0;

    // The batch being run.
    std::string text_;
    std::vector<Token> tokens_;
    std::string statementWord_;
    Statement current_{Statement::Kind::sqlite, 0, 0, {}};
    std::set<std::string> readWithoutLocks_;  // of the statement being run
    std::vector<std::optional<SqlType>> columnTypes_;  // of its result columns, where the statement decides them
    Variables* variables_ = nullptr;
};

} // namespace standin
