#include "standin/sessions/Session.h"

#include "standin/login/LoginHandshake.h"
#include "standin/wire/BatchText.h"
#include "standin/wire/Tls.h"
#include "text/Text.h"

#include <iostream>

namespace standin {

namespace {

// The requests of the transaction manager this server serves.
namespace transactionRequest {
constexpr std::uint16_t begin = 5;
constexpr std::uint16_t commit = 7;
constexpr std::uint16_t rollback = 8;
} // namespace transactionRequest

constexpr std::size_t keptRequestBuffer = std::size_t{1} << 20;

std::string peerAddress(SocketHandle socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// The ALL_HEADERS in front of a request, skipped.
void skipAllHeaders(ByteReader& reader)
{
    if (reader.left() < 4)
        return;
    ByteReader peek = reader;
    const std::uint32_t total = peek.u32();
    // A batch without headers starts with its text: a length this large cannot be a header.
    if (total >= 4 && total <= reader.left())
        reader.skip(total);
}

// How many bytes the ALL_HEADERS in front of a request take.
std::size_t allHeadersLength(const Bytes& payload)
{
    ByteReader reader(payload);
    skipAllHeaders(reader);
    return reader.position();
}

} // namespace

Session::Session(SocketHandle socket, Catalog& catalog, LockTable& locks, const LoginSettings& settings, std::uint16_t spid,
                 const std::atomic<bool>& stopping, std::optional<int> connectionCap)
    : packets_(socket), reply_(packets_), catalog_(catalog), locks_(locks), settings_(settings), peer_(peerAddress(socket)),
      spid_(spid), stopping_(stopping), connectionCap_(connectionCap),
      database_(catalog, [this] { return clientInterrupts(); }),
      transaction_(database_, locks, reply_, spid, settings.exitAfterCommit),
      handler_(reply_, catalog, locks, database_, transaction_, interruption_, spid), procedureCalls_(reply_, handler_)
{
    packets_.setSpid(spid);
}

Session::~Session()
{
    // What the connection had begun is rolled back.
    if (database_.handle())
        transaction_.rollback(true);
    locks_.releaseAll(database_.owner());
    catalog_.forget(database_.owner());
}

// Whether a statement should give way: the client sent an attention or left, or the server stops.
bool Session::clientInterrupts()
{
    if (stopping_ || interruption_.gone || interruption_.attention)
        return true;
    const int next = packets_.peekByte();
    interruption_.attention = next == packet::attention;
    interruption_.gone = next == -2;
    return interruption_.attention || interruption_.gone;
}

void Session::run()
{
    try {
        if (!logIn())
            return;
        std::uint8_t type = 0;
        Bytes payload;
        BatchText batch;
        // A batch's text is converted as its packets come; one beyond the bound is let go.
        const auto takeBatchText = [&](std::uint8_t messageType, Bytes& received, bool last) {
            if (messageType != packet::sqlBatch || packets_.lastMessageOversized()) {
                batch.finish();
                return;
            }
            batch.take(received, batch.started() ? 0 : allHeadersLength(received), last);
        };
        while (!interruption_.gone && packets_.readMessage(type, payload, takeBatchText)) {
            interruption_.attention = false;
            if (packets_.lastMessageOversized())
                refuseOversizedRequest();
            else if (type == packet::sqlBatch)
                serveBatch(batch.finish());
            else
                serve(type, payload);
            // A large request's buffer is not kept for the small ones that follow.
            if (payload.capacity() > keptRequestBuffer)
                Bytes().swap(payload);
        }
    } catch (const ProtocolError&) {
        // The client broke the protocol or went away; what it had begun is rolled back.
    } catch (const std::exception& failure) {
        std::cerr << "tds-standin: connection ended: " << failure.what() << std::endl;
    }
}

bool Session::logIn()
{
    LoginHandshake handshake(packets_, reply_, settings_, peer_, stopping_);
    const auto login = handshake.run(connectionCap_);
    tls_ = handshake.takeTls();
    if (!login)
        return false;
    const std::string database = login->database.empty() ? std::string("master") : login->database;
    catalog_.describe(database_.owner(), {spid_, login->hostName, login->programName, login->user});
    if (!database_.open(database)) {
        reply_.error(4060, 1, 11, "Cannot open database \"" + database + "\" requested by the login. The login failed.");
        handshake.refuse(18456, severity::login, "Login failed for user '" + login->user + "'.");
        return false;
    }
    handshake.acknowledge(*login, database_.name());
    return true;
}

void Session::serve(std::uint8_t type, const Bytes& payload)
{
    switch (type) {
    case packet::transactionManager:
        serveTransactionRequest(payload);
        break;
    case packet::rpc:
        serveProcedureCalls(payload);
        break;
    case packet::attention:
        answerAttention();
        break;
    default:
        refuseRequest("This server answers SQL batches, remote procedure calls and transaction requests only.");
        break;
    }
}

void Session::serveBatch(std::string text)
{
    endRequest(guarded("batch", [&] { return handler_.run(std::move(text)); }));
}

void Session::serveProcedureCalls(const Bytes& payload)
{
    ByteReader reader(payload);
    skipAllHeaders(reader);
    endRequest(guarded("procedure call", [&] { return procedureCalls_.serve(reader); }));
}

// Whatever goes wrong inside a request, the client gets an error and the session goes on.
BatchHandler::Outcome Session::guarded(const char* what, const std::function<BatchHandler::Outcome()>& request)
{
    try {
        return request();
    } catch (const ProtocolError&) {
        throw;
    } catch (const std::exception& failure) {
        std::cerr << "tds-standin: " << what << " failed: " << failure.what() << std::endl;
        reply_.setInProcedure(false);
        reply_.beginStatement();
        reply_.error(50000, 1, severity::user, "The batch could not be run by this server.");
        reply_.done(doneStatus::error, command::none, 0);
        return BatchHandler::Outcome::failed;
    }
}

void Session::endRequest(BatchHandler::Outcome outcome)
{
    if (outcome == BatchHandler::Outcome::gone)
        return;
    if (outcome == BatchHandler::Outcome::cancelled) {
        endCancelledRequest();
        answerAttention();
        return;
    }
    if (!reply_.hasDone())
        reply_.done(doneStatus::final, command::none, 0);
    reply_.finish();
}

// A request cut short ends as any other does, with a last DONE, marked in error because its
// statement did not finish; the acknowledgement of the attention follows as a message of its own.
// Clients that read the first message after an attention as the end of their request rely on it.
void Session::endCancelledRequest()
{
    reply_.beginStatement();
    reply_.done(doneStatus::error, command::none, 0);
    reply_.finish();
}

// The attention is acknowledged by a message of one DONE with its bit set; the attention may still
// wait on the socket when a statement was cut short for it.
void Session::answerAttention()
{
    if (interruption_.attention) {
        std::uint8_t type = 0;
        Bytes ignored;
        if (!packets_.readMessage(type, ignored)) {
            interruption_.gone = true;
            return;
        }
        interruption_.attention = false;
    }
    reply_.beginStatement();
    reply_.done(doneStatus::attention, command::none, 0);
    reply_.finish();
}

void Session::serveTransactionRequest(const Bytes& payload)
{
    ByteReader reader(payload);
    skipAllHeaders(reader);
    const std::uint16_t request = reader.u16();
    std::optional<ServerError> error;
    if (request == transactionRequest::begin) {
        error = transaction_.begin();
    } else if (request == transactionRequest::commit || request == transactionRequest::rollback) {
        if (reader.left() > 0)
            reader.bVarchar();  // transaction name
        const bool beginAnother = reader.left() > 0 && reader.u8() != 0;
        error = request == transactionRequest::commit ? transaction_.commit() : transaction_.rollback();
        if (!error && beginAnother)
            error = transaction_.begin();
    } else {
        error = ServerError{16, 1, severity::user, "This transaction-manager request is not served by this server."};
    }
    if (error)
        reply_.error(error->number, error->state, error->level, error->text);
    reply_.done(error ? doneStatus::error : doneStatus::final, command::none, 0);
    reply_.finish();
}

void Session::refuseRequest(const std::string& text)
{
    reply_.error(16, 1, severity::user, text);
    reply_.done(doneStatus::error, command::none, 0);
    reply_.finish();
}

void Session::refuseOversizedRequest()
{
    reply_.discard();
    reply_.error(701, 123, 17, "There is insufficient system memory in resource pool 'default' to run this query.");
    reply_.done(doneStatus::error, command::none, 0);
    reply_.finish();
}

} // namespace standin
