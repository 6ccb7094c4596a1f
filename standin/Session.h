#pragma once

// One client connection: the login, then SQL batches, transaction-manager requests and
// attentions, each answered with the tokens SQL Server would send.

#include "standin/Catalog.h"
#include "standin/Confinement.h"
#include "standin/Login.h"
#include "standin/Sql.h"
#include "standin/Wire.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace standin {

class TlsChannel;

class Session {
public:
    Session(SocketHandle socket, Catalog& catalog, const LoginSettings& login, std::uint16_t spid,
            const std::atomic<bool>& stopping);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Serves the connection until the client leaves (or the server stops).
    void run();

private:
    struct Cell;
    struct Column;
    enum class Result { ok, failed, cancelled };

    // login
    bool logIn();
    bool answerPrelogin(const Bytes& payload, EncryptionAgreement& agreement);
    bool answerLogin(const Bytes& payload);
    bool checkIntegratedLogin(const Bytes& firstToken);
    bool refuseLogin(std::uint32_t number, const std::string& text);

    // requests
    void serveBatch(const Bytes& payload);
    void serveTransactionRequest(const Bytes& payload);
    void answerAttention();
    std::size_t skipAllHeaders(ByteReader& reader) const;

    // statements of a batch
    Result runStatements(const std::vector<Token>& tokens);
    std::size_t statementEnd(const std::vector<Token>& tokens, std::size_t from) const;
    std::size_t simpleEnd(const std::vector<Token>& tokens, std::size_t from) const;
    Result runSet(const std::vector<Token>& tokens, std::size_t from, std::size_t to);
    Result runUse(const std::vector<Token>& tokens, std::size_t from, std::size_t to);
    Result runExec(const std::vector<Token>& tokens, std::size_t from, std::size_t to);
    Result runRenameDatabase(const std::vector<std::pair<std::string, std::string>>& arguments);
    void endProcedure(Result result, std::int32_t returnStatus);
    void refuseOversizedRequest();
    Result runSqlite(const std::vector<Token>& tokens, std::size_t from, std::size_t to);
    Result runPrepared(sqlite3_stmt* statement, std::uint16_t command);
    Result sqliteFailure(int code);
    std::string rewrite(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                        bool& readsSystemViews) const;
    std::string gapBefore(const std::vector<Token>& tokens, std::size_t i) const;
    std::string systemVariable(const std::string& name) const;
    void refreshSystemViews();

    // transactions
    Result beginTransaction();
    Result commitTransaction();
    Result rollbackTransaction(bool quiet = false);
    Bytes descriptor() const;

    // databases
    bool openDatabase(const std::string& name, std::string& failure);
    void closeDatabase();

    // reply building
    void beginStatement();
    void error(std::uint32_t number, std::uint8_t state, std::uint8_t severity, const std::string& text);
    void info(std::uint32_t number, std::uint8_t state, const std::string& text);
    void message(std::uint8_t token, std::uint32_t number, std::uint8_t state, std::uint8_t severity,
                 const std::string& text);
    void envChange(std::uint8_t type, const std::string& now, const std::string& before);
    void envChangeBytes(std::uint8_t type, const Bytes& now, const Bytes& before);
    void done(std::uint16_t status, std::uint16_t command, std::uint64_t rows,
              std::uint8_t tokenType = 0xFD);
    void flush();
    void finishReply();

    Link link_;
    Catalog& catalog_;
    const LoginSettings& login_;
    std::unique_ptr<TlsChannel> tls_;
    std::string peer_;
    const std::uint16_t spid_;
    const std::atomic<bool>& stopping_;

    std::string batchText_;
    ByteWriter out_;
    std::size_t lastDone_ = SIZE_MAX;  // where the latest DONE token stands in out_
    bool attentionSeen_ = false;
    bool gone_ = false;

    std::string user_;
    std::string database_;
    sqlite3* db_ = nullptr;
    Refusal refusal_;
    std::string statementWord_;  // the first word of the statement SQLite runs

    int transactionCount_ = 0;
    std::uint64_t transactionId_ = 0;
    std::uint64_t transactionSerial_ = 0;
    bool implicitTransactions_ = false;
    bool noCount_ = false;
    std::uint64_t lastRowCount_ = 0;
};

} // namespace standin
