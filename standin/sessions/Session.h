#pragma once

// One client connection: it reads a request, hands it to its handler (the login handshake, the
// batch handler, the transaction manager) and sends the reply, until the client leaves.

#include "standin/catalogue/Catalog.h"
#include "standin/login/LoginPolicy.h"
#include "standin/sessions/BatchHandler.h"
#include "standin/sessions/LockTable.h"
#include "standin/sessions/ProcedureCalls.h"
#include "standin/sessions/SessionDatabase.h"
#include "standin/sessions/Transaction.h"
#include "standin/wire/Reply.h"
#include "standin/wire/Wire.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace standin {

class TlsChannel;

class Session {
public:
    // `connectionCap` is set for a connection beyond the server's cap: its login is refused.
    // `locks` are the table locks of all the server's connections.
    Session(SocketHandle socket, Catalog& catalog, LockTable& locks, const LoginSettings& settings, std::uint16_t spid,
            const std::atomic<bool>& stopping, std::optional<int> connectionCap = std::nullopt);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Serves the connection until the client leaves (or the server stops).
    void run();

private:
    bool logIn();
    void serve(std::uint8_t type, const Bytes& payload);
    // The batch's text, converted as its packets came.
    void serveBatch(std::string text);
    void serveProcedureCalls(const Bytes& payload);
    void endRequest(BatchHandler::Outcome outcome);
    BatchHandler::Outcome guarded(const char* what, const std::function<BatchHandler::Outcome()>& request);
    void serveTransactionRequest(const Bytes& payload);
    void endCancelledRequest();
    void answerAttention();
    void refuseOversizedRequest();
    void refuseRequest(const std::string& text);
    bool clientInterrupts();

    PacketStream packets_;
    Reply reply_;
    Catalog& catalog_;
    LockTable& locks_;
    const LoginSettings& settings_;
    std::unique_ptr<TlsChannel> tls_;
    std::string peer_;
    const std::uint16_t spid_;
    const std::atomic<bool>& stopping_;
    const std::optional<int> connectionCap_;

    Interruption interruption_;
    SessionDatabase database_;
    Transaction transaction_;
    BatchHandler handler_;
    ProcedureCalls procedureCalls_;
};

} // namespace standin
