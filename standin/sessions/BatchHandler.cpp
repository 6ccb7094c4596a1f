#include "standin/sessions/BatchHandler.h"

#include "standin/catalogue/CatalogViews.h"
#include "standin/catalogue/Procedures.h"
#include "standin/catalogue/RenameDatabase.h"
#include "standin/language/Confinement.h"
#include "standin/language/LargeValues.h"
#include "standin/language/ResultRows.h"
#include "standin/language/SqliteDialect.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>

namespace standin {

namespace {

std::uint16_t commandOf(const Token& first)
{
    if (first.is("SELECT") || first.is("WITH"))
        return command::select;
    if (first.is("INSERT"))
        return command::insert;
    if (first.is("DELETE"))
        return command::remove;
    if (first.is("UPDATE"))
        return command::update;
    return command::none;
}

bool holds(long double left, const std::string& comparison, long double right)
{
    if (comparison == ">")
        return left > right;
    if (comparison == "<")
        return left < right;
    if (comparison == "=")
        return left == right;
    if (comparison == ">=")
        return left >= right;
    if (comparison == "<=")
        return left <= right;
    return left != right;
}

// SQL Server follows these errors with 3621 when they end their statement.
bool announcesTermination(std::uint32_t number)
{
    return number == 515 || number == 547 || number == 2601 || number == 2627;
}

// The messages of a batch name the line of their statement; the server's others, line 1.
struct LineOfBatch {
    Reply& reply;
    ~LineOfBatch() { reply.setLine(1); }
};

// Frees a prepared statement however its run ends.
struct Finalizer {
    sqlite3_stmt* statement;
    ~Finalizer() { sqlite3_finalize(statement); }
};

} // namespace

BatchHandler::BatchHandler(Reply& reply, Catalog& catalog, LockTable& locks, SessionDatabase& database, Transaction& transaction,
                           Interruption& interruption, std::uint16_t spid)
    : reply_(reply), catalog_(catalog), locks_(locks), database_(database), transaction_(transaction), interruption_(interruption),
      spid_(spid)
{
}

SqliteStatement BatchHandler::toSqliteWithViews(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                                                std::string_view source)
{
    ColumnTypeFinder findType = [this, columns = declaredColumnTypes(database_.handle(), tokens, from, to)](
                                    const std::string& name) -> std::optional<SqlType> {
        if (name.rfind('@', 0) != 0)
            return columns(name);
        const Variable* variable = variables_ ? variables_->find(name) : nullptr;
        return variable ? resultTypeOf(variable->type) : std::nullopt;
    };
    SqliteStatement query = toSqlite(tokens, from, to, {source, database_.name(), facts(), catalogViewAt, findType});
    refreshViews(database_.handle(), catalog_, query.views, {database_.name(), spid_});
    return query;
}

SessionFacts BatchHandler::facts() const
{
    return {transaction_.count(), spid_, lastRowCount_,
            database_.handle() ? sqlite3_last_insert_rowid(database_.handle()) : 0, options_.lockTimeoutMilliseconds};
}

BatchHandler::Outcome BatchHandler::run(std::string text, Variables* variables)
{
    variables_ = variables;
    text_ = std::move(text);
    tokens_ = tokenize(text_);
    dropLongLiterals(text_, tokens_);
    const LineOfBatch lineOfBatch{reply_};
    const SplitBatch batch = splitBatch(tokens_);
    if (const Outcome compiled = compile(batch); compiled != Outcome::ok)
        return compiled;
    Outcome outcome = Outcome::ok;
    for (const Statement& statement : batch.statements) {
        if (interruption_.gone)
            return Outcome::gone;
        reply_.setLine(lineAt(statement.from));
        if (statement.condition) {
            const auto condition = conditionHolds(*statement.condition);
            if (!condition)
                return Outcome::batchAborted;
            if (!*condition)
                continue;
        }
        reply_.beginStatement();
        outcome = runStatement(statement);
        if (outcome == Outcome::batchAborted || outcome == Outcome::cancelled || outcome == Outcome::gone)
            return outcome;
        reply_.flush();
    }
    return outcome;
}

// A batch that SQL Server cannot compile runs not even in part: the T-SQL this server reads, and
// SQLite's own reading of each statement.
BatchHandler::Outcome BatchHandler::compile(const SplitBatch& batch)
{
    if (batch.compileError) {
        reply_.setLine(lineAt(batch.compileErrorAt));
        return fail(*batch.compileError, ErrorScope::batch);
    }
    for (const Statement& statement : batch.statements) {
        if (statement.kind != Statement::Kind::sqlite || isFileStatement(tokens_[statement.from].text))
            continue;
        const SqliteStatement query = toSqlite(tokens_, statement.from, statement.to, {text_, database_.name(), facts(), catalogViewAt, {}});
        sqlite3_stmt* prepared = nullptr;
        database_.access().clear();
        const int code = sqlite3_prepare_v2(database_.handle(), query.sql.c_str(), -1, &prepared, nullptr);
        const auto undeclared = code == SQLITE_OK ? bindVariables(prepared, variables_) : std::nullopt;
        sqlite3_finalize(prepared);
        if (undeclared) {
            reply_.setLine(lineAt(statement.from));
            return fail(*undeclared, ErrorScope::batch);
        }
        if (code != SQLITE_OK && isSqliteSyntaxError(sqlite3_errmsg(database_.handle()))) {
            statementWord_ = tokens_[statement.from].text;
            reply_.setLine(lineAt(statement.from));
            return sqliteFailure(code);
        }
    }
    return Outcome::ok;
}

// IF @@VARIABLE <comparison> <number>; nullopt when the comparison itself failed (and said so).
std::optional<bool> BatchHandler::conditionHolds(const Condition& condition)
{
    const SystemValue value = systemVariable(condition.variable, facts()).value_or(SystemValue(NullValue{}));
    if (const auto* text = std::get_if<std::string>(&value)) {
        fail({245, 1, severity::user,
              "Conversion failed when converting the nvarchar value '" + *text + "' to data type int."},
             ErrorScope::batch);
        return std::nullopt;
    }
    const auto* number = std::get_if<long long>(&value);
    if (!number)
        return false;  // a comparison with NULL is not true
    return holds(static_cast<long double>(*number), condition.comparison, std::strtold(condition.number.c_str(), nullptr));
}

std::uint32_t BatchHandler::lineAt(std::size_t token) const
{
    if (token >= tokens_.size())
        return 1;
    const auto start = text_.begin() + static_cast<std::ptrdiff_t>(std::min(tokens_[token].begin, text_.size()));
    return 1 + static_cast<std::uint32_t>(std::count(text_.begin(), start, '\n'));
}

BatchHandler::Outcome BatchHandler::fail(const ServerError& error, ErrorScope scope)
{
    reply_.error(error.number, error.state, error.level, error.text);
    // With XACT_ABORT the batch ends, not the statement.
    if (scope == ErrorScope::statement && !options_.xactAbort && announcesTermination(error.number))
        reply_.info(3621, 0, "The statement has been terminated.");
    reply_.done(doneStatus::error, command::none, 0);
    if (options_.xactAbort && transaction_.count() > 0) {
        transaction_.rollback();
        return Outcome::batchAborted;
    }
    return scope == ErrorScope::batch ? Outcome::batchAborted : Outcome::failed;
}

BatchHandler::Outcome BatchHandler::runStatement(const Statement& statement)
{
    switch (statement.kind) {
    case Statement::Kind::beginTransaction:
    case Statement::Kind::commit:
    case Statement::Kind::rollback:
        return runTransactionWord(statement);
    case Statement::Kind::set:
        return runSet(statement);
    case Statement::Kind::use:
        return runUse(statement);
    case Statement::Kind::exec:
        return runExec(statement);
    case Statement::Kind::alterDatabase:
        return runAlterDatabase(statement);
    case Statement::Kind::sqlite:
        return runQuery(statement);
    }
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runTransactionWord(const Statement& statement)
{
    std::optional<ServerError> error;
    if (statement.kind == Statement::Kind::beginTransaction)
        error = transaction_.begin();
    else if (statement.kind == Statement::Kind::commit)
        error = transaction_.commit();
    else
        error = transaction_.rollback();
    if (error)
        return fail(*error, ErrorScope::statement);
    reply_.done(doneStatus::final, command::none, 0);
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runSet(const Statement& statement)
{
    const std::size_t from = statement.from, to = statement.to;
    if (to > from + 2 && tokens_[from + 1].kind == Token::variable && tokens_[from + 2].isSymbol("="))
        return runAssignment(statement);
    if (to > from + 2) {
        const Token& option = tokens_[from + 1];
        const Token& value = tokens_[to - 1];
        const bool on = value.is("ON");
        if (option.is("IMPLICIT_TRANSACTIONS"))
            options_.implicitTransactions = on;
        else if (option.is("NOCOUNT"))
            options_.noCount = on;
        else if (option.is("XACT_ABORT"))
            options_.xactAbort = on;
        else if (option.is("LOCK_TIMEOUT") && value.kind == Token::number)
            database_.setLockTimeout(options_.lockTimeoutMilliseconds =
                                         (tokens_[to - 2].isSymbol("-") ? -1 : 1) * std::strtol(value.text.c_str(), nullptr, 10));
        else if (option.is("TRANSACTION") && to > from + 4 && tokens_[from + 2].is("ISOLATION"))
            options_.readUncommitted = value.is("UNCOMMITTED");
    }
    reply_.done(doneStatus::final, command::none, 0);
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runUse(const Statement& statement)
{
    const std::string name = tokens_[statement.from + 1].text;
    if (transaction_.count() > 0)
        return fail({226, 6, severity::user, "USE statement not allowed within a transaction on this server."},
                    ErrorScope::statement);
    const std::string before = database_.name();
    if (!database_.open(name)) {
        database_.open(before);
        return fail({911, 1, severity::user,
                     "Database '" + name + "' does not exist. Make sure that the name is entered correctly."},
                    ErrorScope::batch);
    }
    reply_.envChange(env::database, database_.name(), before);
    reply_.info(5701, 1, "Changed database context to '" + database_.name() + "'.");
    reply_.done(doneStatus::final, command::none, 0);
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runExec(const Statement& statement)
{
    if (callsExecuteSql(statement))
        return runExecuteSqlStatement(statement);
    const auto call = readProcedureCall(tokens_, statement.from, statement.to);
    if (const auto* error = std::get_if<ServerError>(&call))
        return fail(*error, ErrorScope::batch);
    const auto& procedure = std::get<ProcedureCall>(call);
    if (runCatalogProcedure(procedure, {database_.handle(), catalog_, {database_.name(), spid_}, reply_}))
        return Outcome::ok;
    if (!isRenameDatabase(procedure))
        return fail({2812, 62, severity::user, "Could not find stored procedure '" + procedure.procedure + "'."},
                    ErrorScope::statement);
    renameDatabase(procedure, {catalog_, database_.owner(), transaction_.count() > 0, database_.name(), reply_});
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runAlterDatabase(const Statement& statement)
{
    if (transaction_.count() > 0)
        return fail({226, 6, severity::user, "ALTER DATABASE statement not allowed within multi-statement transaction."},
                    ErrorScope::statement);
    RenameContext context{catalog_, database_.owner(), false, database_.name(), reply_};
    const auto names = alterDatabaseNames(tokens_, statement.from, database_.name());
    if (const auto refusal = changeDatabaseName(names, context, RenameForm::alterDatabase)) {
        reply_.error(refusal->number, refusal->state, refusal->level, refusal->text);
        return fail({5069, 1, severity::user, "ALTER DATABASE statement failed."}, ErrorScope::statement);
    }
    reply_.done(doneStatus::final, command::none, 0);
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runQuery(const Statement& statement)
{
    statementWord_ = tokens_[statement.from].text;
    current_ = statement;
    if (isFileStatement(statementWord_))
        return fail({102, 1, severity::syntax, "Incorrect syntax near '" + statementWord_ + "'."}, ErrorScope::batch);
    if (assignsVariables(statement))
        return runSelectAssignment(statement);
    // As in SQL Server, a SELECT that reads no table begins no implicit transaction.
    const auto first = tokens_.begin() + static_cast<std::ptrdiff_t>(statement.from);
    const auto last = tokens_.begin() + static_cast<std::ptrdiff_t>(statement.to);
    const bool touchesTables = !first->is("SELECT") || std::any_of(first, last, [](const Token& t) { return t.is("FROM"); });
    if (options_.implicitTransactions && transaction_.count() == 0 && touchesTables)
        transaction_.begin();
    const SqliteStatement query = toSqliteWithViews(tokens_, statement.from, statement.to, text_);
    readWithoutLocks_ = query.readWithoutLocks;
    columnTypes_ = query.columnTypes;
    const char* rest = query.sql.c_str();
    bool ranOne = false;
    while (*rest) {
        sqlite3_stmt* prepared = nullptr;
        database_.access().clear();
        const int code = sqlite3_prepare_v2(database_.handle(), rest, -1, &prepared, &rest);
        if (code != SQLITE_OK)
            return sqliteFailure(code);
        if (!prepared)
            continue;
        Finalizer finalizer{prepared};
        if (const auto undeclared = bindVariables(prepared, variables_))
            return fail(*undeclared, ErrorScope::batch);
        bindTexts(prepared, query.texts);
        if (ranOne)
            reply_.beginStatement();
        ranOne = true;
        const Outcome outcome = runPrepared(prepared, commandOf(*first));
        transaction_.endStatement(outcome == Outcome::ok);
        if (outcome != Outcome::ok)
            return outcome;
    }
    if (!ranOne)
        reply_.done(doneStatus::final, command::none, 0);
    return Outcome::ok;
}

// The locks of what the statement reads and writes, after SQLite's own write lock (so that no
// session waits for a table lock while holding what the holder of that lock waits for).
BatchHandler::Outcome BatchHandler::lockFor(sqlite3_stmt* prepared)
{
    const bool writes = !sqlite3_stmt_readonly(prepared);
    if (writes && !transaction_.startWriting()) {
        // SQLite gave up waiting for another session's write: the session's lock time-out ran out.
        if (!interruption_.attention && !interruption_.gone && sqlite3_errcode(database_.handle()) == SQLITE_BUSY)
            return lockTimedOut();
        return sqliteFailure(sqlite3_errcode(database_.handle()));
    }
    const StatementAccess& access = database_.access();
    LockTable::Request request{database_.name(), access.reads, access.writes};
    // SQLite names no table that a statement reads no column of (SELECT COUNT(*) FROM t): every
    // name of the statement that is a table of the database counts as read.
    for (std::size_t i = current_.from; i < current_.to; ++i) {
        const Token& t = tokens_[i];
        if (t.isName() && sqlite3_table_column_metadata(database_.handle(), "main", t.text.c_str(), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr) == SQLITE_OK)
            request.reads.insert(text::lowerAscii(t.text));
    }
    // READ UNCOMMITTED and NOLOCK read what is committed in the file, without waiting for a writer.
    if (options_.readUncommitted)
        request.reads.clear();
    for (const auto& table : readWithoutLocks_)
        request.reads.erase(table);
    // The session view shows whom it waits for (sysprocesses.blocked, sp_who's blk).
    const void* holder = locks_.holderAhead(database_.owner(), request);
    if (holder)
        catalog_.noteWait(database_.owner(), holder, text::upperAscii(statementWord_));
    const auto acquired = locks_.acquire(database_.owner(), request, [this] { return database_.interrupted(); },
                                         options_.lockTimeoutMilliseconds);
    if (holder)
        catalog_.noteWait(database_.owner(), nullptr, {});
    switch (acquired) {
    case LockTable::Outcome::granted:
        return Outcome::ok;
    case LockTable::Outcome::timedOut:
        return lockTimedOut();
    case LockTable::Outcome::cancelled:
        break;
    }
    return interrupted();
}

// The statement ends; the transaction and the batch go on.
BatchHandler::Outcome BatchHandler::lockTimedOut()
{
    return fail({1222, 51, severity::user, "Lock request time out period exceeded."}, ErrorScope::statement);
}

BatchHandler::Outcome BatchHandler::runPrepared(sqlite3_stmt* prepared, std::uint16_t commandCode)
{
    if (const Outcome locked = lockFor(prepared); locked != Outcome::ok)
        return locked;
    if (sqlite3_column_count(prepared) > 0)
        return runRows(prepared);
    const int step = sqlite3_step(prepared);
    if (step != SQLITE_DONE && step != SQLITE_ROW)
        return sqliteFailure(step);
    const bool counted = commandCode == command::insert || commandCode == command::remove || commandCode == command::update;
    lastRowCount_ = counted ? static_cast<std::uint64_t>(sqlite3_changes64(database_.handle())) : 0;
    reply_.done(counted && !options_.noCount ? doneStatus::count : doneStatus::final, commandCode, lastRowCount_);
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::runRows(sqlite3_stmt* prepared)
{
    const SentRows sent = ResultRows(prepared, reply_, columnTypes_).send();
    if (sent.failure)
        return fail(*sent.failure, ErrorScope::batch);
    if (sent.lastStep != SQLITE_DONE)
        return sqliteFailure(sent.lastStep);
    lastRowCount_ = sent.rows;
    reply_.done(options_.noCount ? doneStatus::final : doneStatus::count, command::select, sent.rows);
    return Outcome::ok;
}

BatchHandler::Outcome BatchHandler::interrupted() const
{
    return interruption_.attention ? Outcome::cancelled : Outcome::gone;
}

BatchHandler::Outcome BatchHandler::sqliteFailure(int code)
{
    if (code == SQLITE_INTERRUPT || ((code == SQLITE_BUSY || code == SQLITE_LOCKED) && (interruption_.attention || interruption_.gone)))
        return interrupted();
    const std::string text = sqlite3_errmsg(database_.handle());
    transaction_.noticeSqliteRollback();
    const StatementFailure failure =
        translateSqliteFailure(code, text, {database_.access(), statementWord_, database_.name()});
    return fail(failure.error, failure.scope);
}

} // namespace standin
