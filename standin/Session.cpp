#include "standin/Session.h"

#include "standin/Collation.h"
#include "standin/Gss.h"
#include "standin/Tls.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

namespace standin {

namespace {

namespace token {
constexpr std::uint8_t colMetadata = 0x81;
constexpr std::uint8_t error = 0xAA;
constexpr std::uint8_t info = 0xAB;
constexpr std::uint8_t loginAck = 0xAD;
constexpr std::uint8_t returnStatus = 0x79;
constexpr std::uint8_t sspi = 0xED;
constexpr std::uint8_t row = 0xD1;
constexpr std::uint8_t envChange = 0xE3;
constexpr std::uint8_t done = 0xFD;
constexpr std::uint8_t doneProc = 0xFE;
constexpr std::uint8_t doneInProc = 0xFF;
} // namespace token

namespace doneStatus {
constexpr std::uint16_t more = 0x0001;
constexpr std::uint16_t error = 0x0002;
constexpr std::uint16_t count = 0x0010;
constexpr std::uint16_t attention = 0x0020;
} // namespace doneStatus

namespace env {
constexpr std::uint8_t database = 1;
constexpr std::uint8_t language = 2;
constexpr std::uint8_t packetSize = 4;
constexpr std::uint8_t collation = 7;
constexpr std::uint8_t beginTransaction = 8;
constexpr std::uint8_t commitTransaction = 9;
constexpr std::uint8_t rollbackTransaction = 10;
} // namespace env

constexpr std::uint32_t tds74 = 0x74000004;
constexpr std::uint32_t tds72 = 0x72090002;
const char* const serverName = "STANDIN";
const char* const productName = "Microsoft SQL Server";
// Latin1_General_CI_AS: what the driver uses to decode any 8-bit text.
const std::uint8_t collationBytes[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// Words that begin a statement of their own even where no ";" ends the one before.
bool beginsStatement(const std::vector<Token>& tokens, std::size_t i)
{
    const Token& t = tokens[i];
    if (t.is("USE") || t.is("COMMIT") || t.is("ROLLBACK") || t.is("IF") || t.is("EXEC") ||
        t.is("EXECUTE") || t.is("SET") || t.is("SELECT") || t.is("INSERT") || t.is("UPDATE") ||
        t.is("DELETE") || t.is("CREATE") || t.is("DROP") || t.is("ALTER") || t.is("PRINT") ||
        t.is("DECLARE") || t.is("WITH"))
        return true;
    return t.is("BEGIN") && i + 1 < tokens.size() &&
           (tokens[i + 1].is("TRAN") || tokens[i + 1].is("TRANSACTION"));
}

constexpr std::uint16_t executeCommand = 0xE0;

// The first `units` UTF-16 units of a text, never splitting a surrogate pair; nullopt when it is
// no longer than that.
std::optional<std::string> cutToUnits(const std::string& text, std::size_t units)
{
    std::u16string all = utf8ToUtf16(text);
    if (all.size() <= units)
        return std::nullopt;
    all.resize(units);
    if (!all.empty() && all.back() >= 0xD800 && all.back() < 0xDC00)
        all.pop_back();
    return utf16ToUtf8(all);
}

// SQL Server sends at most 2047 characters of a message; a longer one is cut to 2044 and "...".
std::string withinMessageLength(const std::string& text)
{
    if (!cutToUnits(text, 2047))
        return text;
    return *cutToUnits(text, 2044) + "...";
}

// A value given for a sysname parameter: anything beyond 128 characters is dropped.
std::string asSysname(const std::string& value)
{
    return cutToUnits(value, 128).value_or(value);
}

bool isComparison(const Token& t)
{
    return t.kind == Token::symbol &&
           (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" ||
            t.text == "<=" || t.text == ">=" || t.text == "==");
}

std::uint16_t commandOf(const Token& first)
{
    if (first.is("SELECT") || first.is("WITH"))
        return 0xC1;
    if (first.is("INSERT"))
        return 0xC3;
    if (first.is("DELETE"))
        return 0xC4;
    if (first.is("UPDATE"))
        return 0xC5;
    return 0;
}

std::string afterLastDot(std::string name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

} // namespace

struct Session::Cell {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;  // TEXT or BLOB bytes
};

struct Session::Column {
    enum Kind { integer4, integer8, real, text, binary } kind = text;
    bool large = false;  // beyond 8000 bytes: sent as a MAX type in chunks
    std::string name;
};

Session::Session(SocketHandle socket, Catalog& catalog, const LoginSettings& login, std::uint16_t spid,
                 const std::atomic<bool>& stopping)
    : link_(socket), catalog_(catalog), login_(login), spid_(spid), stopping_(stopping)
{
    link_.setSpid(spid);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    peer_ = text;
}

Session::~Session()
{
    closeDatabase();
}

void Session::run()
{
    try {
        if (!logIn())
            return;
        std::uint8_t type = 0;
        Bytes payload;
        while (!gone_ && link_.readMessage(type, payload)) {
            attentionSeen_ = false;
            if (link_.lastMessageOversized()) {
                refuseOversizedRequest();
                continue;
            }
            switch (type) {
            case packet::sqlBatch:
                serveBatch(payload);
                break;
            case packet::transactionManager:
                serveTransactionRequest(payload);
                break;
            case packet::attention:
                answerAttention();
                break;
            default:
                error(16, 1, 16, "This server answers SQL batches and transaction requests only.");
                done(doneStatus::error, 0, 0);
                finishReply();
                break;
            }
        }
    } catch (const ProtocolError&) {
        // The client broke the protocol or went away; what it had begun is rolled back below.
    }
}

// ----- login -----

// The PRELOGIN (with TLS when agreed), then the login, all within the login time-out.
bool Session::logIn()
{
    link_.setDeadline(std::chrono::steady_clock::now() + login_.loginTimeout);
    std::uint8_t type = 0;
    Bytes payload;
    if (!link_.readMessage(type, payload))
        return false;
    EncryptionAgreement agreement{encrypt::notSupported, EncryptionAgreement::none, false};
    if (type == packet::prelogin) {
        if (!answerPrelogin(payload, agreement))
            return false;
        if (agreement.scope != EncryptionAgreement::none) {
            tls_ = std::make_unique<TlsChannel>(*login_.tls, link_);
            if (!tls_->handshake())
                return false;
        }
        if (!link_.readMessage(type, payload))
            return false;
    } else if (login_.encryption == Encryption::forced) {
        return false;  // a login without PRELOGIN could not be encrypted
    }
    if (type != packet::login7)
        return false;
    // A login encrypted alone: its answer, and all that follows, travel in plain packets.
    if (agreement.scope == EncryptionAgreement::login)
        tls_->stop();
    if (!answerLogin(payload))
        return false;
    link_.setDeadline(std::nullopt);
    return true;
}

bool Session::answerPrelogin(const Bytes& payload, EncryptionAgreement& agreement)
{
    std::optional<std::uint8_t> wanted;
    for (std::size_t at = 0; at + 5 <= payload.size() && payload[at] != 0xFF; at += 5) {
        const std::size_t offset = (static_cast<std::size_t>(payload[at + 1]) << 8) | payload[at + 2];
        const std::size_t length = (static_cast<std::size_t>(payload[at + 3]) << 8) | payload[at + 4];
        if (payload[at] == 0x01 && length >= 1 && offset < payload.size())
            wanted = payload[offset];
    }
    agreement = agreeEncryption(login_.encryption, wanted);

    struct Option {
        std::uint8_t id;
        Bytes data;
    };
    const std::vector<Option> options{
        {0x00, {16, 0, 0x03, 0xE8, 0, 0}},  // version 16.0.1000
        {0x01, {agreement.answer}},         // encryption
        {0x02, {0x00}},                     // instance: the default one
        {0x03, {}},                         // thread id
        {0x04, {0x00}},                     // no MARS
    };
    ByteWriter w;
    std::size_t offset = options.size() * 5 + 1;
    for (const auto& option : options) {
        w.u8(option.id);
        w.u8(static_cast<std::uint8_t>(offset >> 8));
        w.u8(static_cast<std::uint8_t>(offset));
        w.u8(static_cast<std::uint8_t>(option.data.size() >> 8));
        w.u8(static_cast<std::uint8_t>(option.data.size()));
        offset += option.data.size();
    }
    w.u8(0xFF);
    for (const auto& option : options)
        w.raw(option.data.data(), option.data.size());
    out_.bytes = std::move(w.bytes);
    finishReply();
    return !agreement.endConnection;
}

bool Session::refuseLogin(std::uint32_t number, const std::string& text)
{
    if (login_.throttle) {
        const auto until = std::chrono::steady_clock::now() + login_.throttle->failed(peer_);
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error(number, 1, 14, text);
    done(doneStatus::error, 0, 0);
    finishReply();
    return false;
}

// The client's tokens go to GSSAPI until it has made sure of the client; each answer goes back in
// an SSPI token, the last one in front of the login's own answer.
bool Session::checkIntegratedLogin(const Bytes& firstToken)
{
    const std::string untrusted =
        "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.";
    if (!login_.gss)
        return refuseLogin(18452, untrusted);
    GssExchange exchange(*login_.gss);
    Bytes token = firstToken;
    for (;;) {
        Bytes reply;
        const GssExchange::Step step = exchange.accept(token, reply);
        if (step == GssExchange::Step::failed) {
            std::cerr << "tds-standin: integrated login refused: " << exchange.failure() << std::endl;
            return refuseLogin(18452, untrusted);
        }
        if (reply.size() > 0xFFFF)
            return refuseLogin(18452, untrusted);
        if (!reply.empty()) {
            out_.u8(token::sspi);
            out_.u16(static_cast<std::uint16_t>(reply.size()));
            out_.raw(reply.data(), reply.size());
        }
        if (step == GssExchange::Step::complete)
            break;
        finishReply();
        std::uint8_t type = 0;
        if (!link_.readMessage(type, token) || type != packet::sspi)
            return false;
    }
    user_ = exchange.principal();
    const auto& accepted = login_.principals;
    if (std::find(accepted.begin(), accepted.end(), user_) == accepted.end()) {
        out_.bytes.clear();  // no token of a login that is refused
        return refuseLogin(18456, "Login failed for user '" + user_ + "'.");
    }
    return true;
}

bool Session::answerLogin(const Bytes& payload)
{
    ByteReader r(payload);
    r.u32();  // length
    const std::uint32_t version = r.u32();
    const std::uint32_t packetSize = r.u32();
    r.skip(4 + 4 + 4);  // client version, process id, connection id
    r.u8();             // option flags 1
    const bool integrated = (r.u8() & 0x80) != 0;
    r.skip(2);          // type flags, option flags 3
    r.skip(4 + 4);      // time zone, locale
    auto field = [&](std::size_t at, bool password) {
        ByteReader f(payload);
        f.skip(at);
        const std::size_t offset = f.u16();
        const std::size_t length = f.u16();
        if (offset + length * 2 > payload.size())
            throw ProtocolError("login field outside the message");
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t low = payload[offset + 2 * i], high = payload[offset + 2 * i + 1];
            if (password) {
                low ^= 0xA5;
                high ^= 0xA5;
                low = static_cast<std::uint8_t>((low << 4) | (low >> 4));
                high = static_cast<std::uint8_t>((high << 4) | (high >> 4));
            }
            text.push_back(static_cast<char16_t>(low | (high << 8)));
        }
        return utf16ToUtf8(text);
    };
    user_ = field(40, false);
    const std::string password = field(44, true);
    std::string database = field(68, false);

    if (version < tds72)
        return refuseLogin(18456, "Login failed for user '" + user_ + "': this server speaks TDS 7.2 to 7.4 only.");
    if (integrated) {
        ByteReader f(payload);
        f.skip(78);
        const std::size_t offset = f.u16();
        std::size_t length = f.u16();
        if (length == 0xFFFF) {
            f.skip(90 - 82);
            length = f.u32();
        }
        if (length == 0 || offset > payload.size() || length > payload.size() - offset)
            throw ProtocolError("integrated login without its token");
        if (!checkIntegratedLogin(Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                        payload.begin() + static_cast<std::ptrdiff_t>(offset + length))))
            return false;
    } else if (login_.user.empty() || !equalIgnoringCase(user_, login_.user) || password != login_.password ||
               user_.empty()) {
        return refuseLogin(18456, "Login failed for user '" + user_ + "'.");
    }

    if (database.empty())
        database = "master";
    std::string failure;
    if (!openDatabase(database, failure)) {
        error(4060, 1, 11, "Cannot open database \"" + database + "\" requested by the login. The login failed.");
        error(18456, 1, 14, "Login failed for user '" + user_ + "'.");
        done(doneStatus::error, 0, 0);
        finishReply();
        return false;
    }

    envChange(env::database, database_, "master");
    info(5701, 2, "Changed database context to '" + database_ + "'.");
    envChangeBytes(env::collation, Bytes(std::begin(collationBytes), std::end(collationBytes)), {});
    envChange(env::language, "us_english", "");
    info(5703, 1, "Changed language setting to us_english.");

    const std::uint32_t agreed = std::min(version, tds74);
    ByteWriter ack;
    ack.u8(1);  // T-SQL
    ack.u32be(agreed);
    ack.bVarchar(productName);
    ack.raw("\x10\x00\x03\xE8", 4);  // 16.0.1000
    out_.u8(token::loginAck);
    out_.u16(static_cast<std::uint16_t>(ack.size()));
    out_.raw(ack.bytes.data(), ack.size());

    std::size_t size = packetSize == 0 ? 4096 : packetSize;
    size = std::clamp<std::size_t>(size, 512, 32767);
    envChange(env::packetSize, std::to_string(size), std::to_string(size));
    done(0, 0, 0);
    finishReply();
    link_.setPacketSize(size);
    return true;
}

// ----- requests -----

std::size_t Session::skipAllHeaders(ByteReader& reader) const
{
    if (reader.left() < 4)
        return 0;
    ByteReader peek = reader;
    const std::uint32_t total = peek.u32();
    // A batch without headers starts with its text: a length this large cannot be a header.
    if (total < 4 || total > reader.left())
        return 0;
    reader.skip(total);
    return total;
}

void Session::serveBatch(const Bytes& payload)
{
    ByteReader r(payload);
    skipAllHeaders(r);
    batchText_ = utf16ToUtf8(r.utf16(r.left() / 2));
    const auto tokens = tokenize(batchText_);
    lastDone_ = SIZE_MAX;
    const Result result = runStatements(tokens);
    if (gone_)
        return;
    if (result == Result::cancelled) {
        answerAttention();
        return;
    }
    if (lastDone_ == SIZE_MAX)
        done(0, 0, 0);
    finishReply();
}

void Session::answerAttention()
{
    // The attention itself may still wait on the socket when a statement was cut short for it.
    if (attentionSeen_) {
        std::uint8_t type = 0;
        Bytes ignored;
        if (!link_.readMessage(type, ignored)) {
            gone_ = true;
            return;
        }
    }
    beginStatement();
    done(doneStatus::attention, 0, 0);
    finishReply();
}

void Session::serveTransactionRequest(const Bytes& payload)
{
    ByteReader r(payload);
    skipAllHeaders(r);
    const std::uint16_t request = r.u16();
    lastDone_ = SIZE_MAX;
    Result result = Result::ok;
    constexpr std::uint16_t begin = 5, commit = 7, rollback = 8;
    if (request == begin) {
        result = beginTransaction();
    } else if (request == commit || request == rollback) {
        if (r.left() > 0)
            r.bVarchar();  // transaction name
        const bool beginAnother = r.left() > 0 && r.u8() != 0;
        result = request == commit ? commitTransaction() : rollbackTransaction();
        if (result == Result::ok && beginAnother)
            result = beginTransaction();
    } else {
        error(16, 1, 16, "This transaction-manager request is not served by this server.");
        result = Result::failed;
    }
    done(result == Result::ok ? 0 : doneStatus::error, 0, 0);
    finishReply();
}

// ----- statements -----

std::size_t Session::simpleEnd(const std::vector<Token>& tokens, std::size_t from) const
{
    std::size_t i = from + 1;
    while (i < tokens.size() && !tokens[i].isSymbol(";") && !tokens[i].lineStart && !beginsStatement(tokens, i))
        ++i;
    return i;
}

std::size_t Session::statementEnd(const std::vector<Token>& tokens, std::size_t from) const
{
    const Token& first = tokens[from];
    bool updateWithoutSet = first.is("UPDATE");
    bool insertWithoutValues = first.is("INSERT");
    int depth = 0;
    std::size_t i = from + 1;
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.isSymbol("("))
            ++depth;
        else if (t.isSymbol(")"))
            --depth;
        if (depth > 0)
            continue;
        if (t.isSymbol(";"))
            break;
        const bool selectWord = t.is("SELECT") || t.is("WITH");
        if (!t.lineStart) {
            updateWithoutSet = updateWithoutSet && !t.is("SET");
            insertWithoutValues = insertWithoutValues && !t.is("VALUES") && !selectWord;
            continue;
        }
        // A new line may start a statement of its own; but an UPDATE goes on with its SET, an
        // INSERT with the SELECT that feeds it, a CREATE ... AS with its SELECT, a WITH with its
        // main query.
        if (t.is("SET") && updateWithoutSet) {
            updateWithoutSet = false;
            continue;
        }
        if (selectWord && (insertWithoutValues || first.is("WITH") || tokens[i - 1].is("AS"))) {
            insertWithoutValues = false;
            continue;
        }
        if (t.is("VALUES") && insertWithoutValues) {
            insertWithoutValues = false;
            continue;
        }
        if (beginsStatement(tokens, i))
            break;
    }
    return i;
}

Session::Result Session::runStatements(const std::vector<Token>& tokens)
{
    std::size_t i = 0;
    bool skipNext = false;
    while (i < tokens.size()) {
        if (tokens[i].isSymbol(";")) {
            ++i;
            continue;
        }
        if (stopping_)
            return Result::failed;
        const Token& first = tokens[i];
        std::size_t end;
        if (first.is("IF")) {
            // Only the form the drivers send: IF @@TRANCOUNT <comparison> <number> <statement>.
            if (i + 3 < tokens.size() && tokens[i + 1].kind == Token::systemVariable &&
                tokens[i + 2].kind == Token::symbol && tokens[i + 3].kind == Token::number) {
                const long long left = std::stoll(systemVariable(tokens[i + 1].text));
                const long long right = std::stoll(tokens[i + 3].text);
                const std::string& op = tokens[i + 2].text;
                const bool holds = op == ">"    ? left > right
                                   : op == "<"  ? left < right
                                   : op == "="  ? left == right
                                   : op == ">=" ? left >= right
                                   : op == "<=" ? left <= right
                                                : left != right;
                skipNext = !holds;
                i += 4;
                continue;
            }
            beginStatement();
            error(156, 1, 15, "This server understands IF only in the form IF @@TRANCOUNT > 0 statement.");
            done(doneStatus::error, 0, 0);
            return Result::failed;
        }

        const bool transactionWord = first.is("BEGIN") || first.is("COMMIT") || first.is("ROLLBACK");
        if (transactionWord) {
            end = i + 1;
            if (end < tokens.size() && (tokens[end].is("TRAN") || tokens[end].is("TRANSACTION") || tokens[end].is("WORK"))) {
                ++end;
                if (end < tokens.size() && tokens[end].isName() && !beginsStatement(tokens, end) &&
                    !tokens[end].is("BEGIN") && !tokens[end].lineStart)
                    ++end;
            }
        } else if (first.is("SET")) {
            end = simpleEnd(tokens, i);
        } else if (first.is("USE")) {
            end = std::min(i + 2, tokens.size());
        } else if (first.is("EXEC") || first.is("EXECUTE")) {
            // The arguments run up to a ";" or a word that starts a statement, unless that word
            // stands as an argument's value.
            end = i + 1;
            while (end < tokens.size() && !tokens[end].isSymbol(";") &&
                   !(beginsStatement(tokens, end) && !tokens[end - 1].isSymbol("=") && !tokens[end - 1].isSymbol(",")))
                ++end;
        } else {
            end = statementEnd(tokens, i);
        }

        if (skipNext) {
            skipNext = false;
            i = end;
            continue;
        }

        beginStatement();
        Result result;
        if (first.is("BEGIN")) {
            if (end == i + 1) {
                error(102, 1, 15, "Incorrect syntax near 'BEGIN'.");
                result = Result::failed;
            } else {
                result = beginTransaction();
            }
            if (result == Result::ok)
                done(0, 0, 0);
        } else if (first.is("COMMIT") || first.is("ROLLBACK")) {
            result = first.is("COMMIT") ? commitTransaction() : rollbackTransaction();
            if (result == Result::ok)
                done(0, 0, 0);
        } else if (first.is("SET")) {
            result = runSet(tokens, i, end);
        } else if (first.is("USE")) {
            result = runUse(tokens, i, end);
        } else if (first.is("EXEC") || first.is("EXECUTE")) {
            result = runExec(tokens, i, end);
        } else {
            result = runSqlite(tokens, i, end);
        }
        if (result != Result::ok) {
            if (result == Result::failed)
                done(doneStatus::error, 0, 0);
            return result;
        }
        flush();
        i = end;
    }
    return Result::ok;
}

Session::Result Session::runSet(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    if (to > from + 1) {
        const Token& option = tokens[from + 1];
        const bool on = to > from + 2 && tokens[to - 1].is("ON");
        if (option.is("IMPLICIT_TRANSACTIONS"))
            implicitTransactions_ = on;
        else if (option.is("NOCOUNT"))
            noCount_ = on;
    }
    done(0, 0, 0);
    return Result::ok;
}

Session::Result Session::runUse(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    if (to != from + 2 || !(tokens[from + 1].isName() || tokens[from + 1].kind == Token::string)) {
        error(102, 1, 15, "Incorrect syntax near 'USE'.");
        return Result::failed;
    }
    const std::string name = tokens[from + 1].text;
    if (transactionCount_ > 0) {
        error(226, 6, 16, "USE statement not allowed within a transaction on this server.");
        return Result::failed;
    }
    const std::string before = database_;
    std::string failure;
    if (!openDatabase(name, failure)) {
        error(911, 1, 16, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
        if (!failure.empty())
            error(911, 2, 16, failure);
        std::string ignored;
        openDatabase(before, ignored);
        return Result::failed;
    }
    envChange(env::database, database_, before);
    info(5701, 1, "Changed database context to '" + database_ + "'.");
    done(0, 0, 0);
    return Result::ok;
}

Session::Result Session::runExec(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    std::size_t i = from + 1;
    std::string procedure;
    while (i < to && (tokens[i].isName() || tokens[i].isSymbol("."))) {
        procedure += tokens[i].isSymbol(".") ? std::string(".") : tokens[i].text;
        ++i;
    }
    if (!equalIgnoringCase(afterLastDot(procedure), "sp_renamedb")) {
        error(2812, 62, 16, "Could not find stored procedure '" + procedure + "'.");
        return Result::failed;
    }
    std::vector<std::pair<std::string, std::string>> arguments;
    while (i < to) {
        std::string name;
        if (tokens[i].kind == Token::variable && i + 1 < to && tokens[i + 1].isSymbol("=")) {
            name = tokens[i].text;
            i += 2;
        }
        if (i >= to) {
            error(102, 1, 15, "Incorrect syntax near '='.");
            return Result::failed;
        }
        const Token& value = tokens[i];
        if (!(value.isName() || value.kind == Token::string || value.kind == Token::number)) {
            error(102, 1, 15, "Incorrect syntax near '" + value.text + "'.");
            return Result::failed;
        }
        arguments.emplace_back(name, value.text);
        ++i;
        if (i < to) {
            if (!tokens[i].isSymbol(",")) {
                error(102, 1, 15, "Incorrect syntax near '" + tokens[i].text + "'.");
                return Result::failed;
            }
            ++i;
        }
    }
    return runRenameDatabase(arguments);
}

Session::Result Session::runRenameDatabase(const std::vector<std::pair<std::string, std::string>>& arguments)
{
    std::string from, to;
    bool haveFrom = false, haveTo = false;
    std::size_t position = 0;
    for (const auto& [name, value] : arguments) {
        if (equalIgnoringCase(name, "@dbname") || (name.empty() && position == 0)) {
            from = value;
            haveFrom = true;
        } else if (equalIgnoringCase(name, "@newname") || (name.empty() && position == 1)) {
            to = value;
            haveTo = true;
        } else {
            error(8145, 1, 16, name + " is not a parameter for procedure sp_renamedb.");
            return Result::failed;
        }
        ++position;
    }
    if (!haveFrom || !haveTo) {
        error(201, 4, 16, std::string("Procedure or function 'sp_renamedb' expects parameter '") +
                              (haveFrom ? "@newname" : "@dbname") + "', which was not supplied.");
        return Result::failed;
    }
    from = asSysname(from);
    to = asSysname(to);
    // As every procedure that changes a database's entry, it refuses to run inside a transaction.
    if (transactionCount_ > 0) {
        error(15002, 1, 16, "The procedure 'sys.sp_renamedb' cannot be executed within a transaction.");
        endProcedure(Result::failed, 1);
        return Result::ok;
    }
    std::string renamedFrom;
    RenameOutcome outcome;
    try {
        outcome = catalog_.rename(from, to, this, renamedFrom);
    } catch (const std::exception&) {
        outcome = RenameOutcome::inUse;
    }
    switch (outcome) {
    case RenameOutcome::renamed:
        if (database_ == renamedFrom)
            database_ = to;
        info(5021, 1, "The database name '" + to + "' has been set.");
        break;
    case RenameOutcome::missing:
        error(15010, 1, 16, "The database '" + from + "' does not exist. Supply a valid database name. To see available databases, use sys.databases.");
        break;
    case RenameOutcome::nameTaken:
        error(1801, 3, 16, "Database '" + to + "' already exists. Choose a different database name.");
        break;
    case RenameOutcome::inUse:
        error(5030, 2, 16, "The database could not be exclusively locked to perform the operation.");
        break;
    case RenameOutcome::unusableName:
        error(15100, 1, 16, "The new name '" + to + "' cannot be used for a database on this server.");
        break;
    case RenameOutcome::systemDatabase:
        error(5016, 1, 16, "Cannot change the name of the system database " + from + ".");
        break;
    }
    const bool renamed = outcome == RenameOutcome::renamed;
    endProcedure(renamed ? Result::ok : Result::failed, renamed ? 0 : 1);
    // An error inside a procedure ends the procedure, not the batch.
    return Result::ok;
}

void Session::endProcedure(Result result, std::int32_t returnStatus)
{
    const std::uint16_t failed = result == Result::ok ? 0 : doneStatus::error;
    // The procedure's own statement, then its return status, then the end of the procedure.
    done(doneStatus::more | failed, 0, 0, token::doneInProc);
    out_.u8(token::returnStatus);
    out_.u32(static_cast<std::uint32_t>(returnStatus));
    done(failed, executeCommand, 0, token::doneProc);
}

void Session::refuseOversizedRequest()
{
    lastDone_ = SIZE_MAX;
    error(701, 123, 17, "There is insufficient system memory in resource pool 'default' to run this query.");
    done(doneStatus::error, 0, 0);
    finishReply();
}

std::string Session::systemVariable(const std::string& name) const
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    if (upper == "@@TRANCOUNT")
        return std::to_string(transactionCount_);
    if (upper == "@@SPID")
        return std::to_string(spid_);
    if (upper == "@@ROWCOUNT")
        return std::to_string(lastRowCount_);
    if (upper == "@@ERROR" || upper == "@@OPTIONS" || upper == "@@LOCK_TIMEOUT")
        return "0";
    if (upper == "@@MAX_PRECISION")
        return "38";
    if (upper == "@@TEXTSIZE")
        return "2147483647";
    if (upper == "@@IDENTITY")
        return db_ ? std::to_string(sqlite3_last_insert_rowid(db_)) : "NULL";
    if (upper == "@@VERSION")
        return quoteString("Microsoft SQL Server 2022 (RTM) - 16.0.1000 (tds-standin over SQLite " +
                           std::string(sqlite3_libversion()) + ")");
    if (upper == "@@SERVERNAME" || upper == "@@SERVICENAME")
        return quoteString(serverName);
    if (upper == "@@LANGUAGE")
        return quoteString("us_english");
    return "NULL";
}

std::string Session::gapBefore(const std::vector<Token>& tokens, std::size_t i) const
{
    const std::size_t from = tokens[i - 1].end, to = tokens[i].begin;
    std::string gap = batchText_.substr(from, to - from);
    if (gap.find("--") != std::string::npos || gap.find("/*") != std::string::npos)
        return " ";
    return gap;
}

std::string Session::rewrite(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                             bool& listsDatabases) const
{
    listsDatabases = false;
    std::string sql;
    auto nameIs = [&](std::size_t k, const char* word) {
        return k < to && tokens[k].isName() && equalIgnoringCase(tokens[k].text, word);
    };
    auto dot = [&](std::size_t k) { return k < to && tokens[k].isSymbol("."); };
    // SELECT TOP n ... becomes SELECT ... LIMIT n.
    std::string limit;
    if (tokens[from].is("SELECT") && from + 2 < to && tokens[from + 1].is("TOP") &&
        tokens[from + 2].kind == Token::number)
        limit = tokens[from + 2].text;
    // Text compares under the server's collation: the operand after a comparison, and the one
    // before IN or BETWEEN, carry it (SQLite takes an explicit collation from either side). Not in
    // what a CREATE or ALTER stores, so that the files stay readable by SQLite alone.
    const bool definition = tokens[from].is("CREATE") || tokens[from].is("ALTER");
    const std::string collate = definition ? std::string() : std::string(" COLLATE ") + collationName;
    std::size_t collateBefore = SIZE_MAX;
    auto operandEnd = [&](std::size_t k) -> std::size_t {
        if (k >= to)
            return SIZE_MAX;
        if (tokens[k].kind == Token::string || tokens[k].kind == Token::number)
            return k + 1;
        if (!tokens[k].isName())
            return SIZE_MAX;
        while (k + 2 < to && dot(k + 1) && tokens[k + 2].isName())
            k += 2;
        return k + 1 < to && tokens[k + 1].isSymbol("(") ? SIZE_MAX : k + 1;
    };
    for (std::size_t i = from; i < to;) {
        if (i >= collateBefore) {
            sql += collate;
            collateBefore = SIZE_MAX;
        }
        if (!limit.empty() && (i == from + 1 || i == from + 2)) {
            ++i;
            continue;
        }
        const Token& t = tokens[i];
        const bool setMember = t.is("IN") || t.is("BETWEEN");
        if (i > from && (setMember || (t.is("NOT") && i + 1 < to && (tokens[i + 1].is("IN") || tokens[i + 1].is("BETWEEN"))))) {
            const Token& before = tokens[i - 1];
            if ((before.kind == Token::string || before.kind == Token::number || before.isName() || before.isSymbol(")")) &&
                !before.is("NOT"))
                sql += collate;
        }
        if (isComparison(t))
            collateBefore = operandEnd(i + 1);
        // What stood between the tokens (blanks, line breaks) stays, so result columns keep
        // the names SQLite derives from the expressions as written.
        if (i > from)
            sql += gapBefore(tokens, i);
        // The server's list of databases, however it is spelled.
        std::size_t skip = 0;
        if (nameIs(i, "master") && dot(i + 1) && nameIs(i + 2, "dbo") && dot(i + 3) && nameIs(i + 4, "sysdatabases"))
            skip = 5;
        else if (nameIs(i, "master") && dot(i + 1) && dot(i + 2) && nameIs(i + 3, "sysdatabases"))
            skip = 4;
        else if (nameIs(i, "master") && dot(i + 1) && nameIs(i + 2, "sys") && dot(i + 3) && nameIs(i + 4, "databases"))
            skip = 5;
        else if ((nameIs(i, "dbo") || nameIs(i, "sys")) && dot(i + 1) &&
                 (nameIs(i + 2, "sysdatabases") || (nameIs(i, "sys") && nameIs(i + 2, "databases"))))
            skip = 3;
        else if (nameIs(i, "sysdatabases") && !(i > from && dot(i - 1)))
            skip = 1;
        if (skip > 0) {
            sql += "temp.sysdatabases";
            listsDatabases = true;
            i += skip;
            continue;
        }
        // Owner and database prefixes: "dbo.T", "db.dbo.T" and "db..T" for the current database.
        if (nameIs(i, "dbo") && dot(i + 1) && !(i > from && dot(i - 1))) {
            i += 2;
            continue;
        }
        if (t.isName() && sameText(t.text, database_) && dot(i + 1) &&
            (nameIs(i + 2, "dbo") || dot(i + 2)) && dot(i + 3)) {
            i += 4;
            continue;
        }
        switch (t.kind) {
        case Token::string:
            sql += quoteString(t.text);
            break;
        case Token::quotedName: {
            std::string name = "\"";
            for (char c : t.text)
                name += c == '"' ? std::string("\"\"") : std::string(1, c);
            sql += name + "\"";
            break;
        }
        case Token::systemVariable:
            sql += systemVariable(t.text);
            break;
        case Token::word:
            if (i + 1 < to && tokens[i + 1].isSymbol("(")) {
                const bool noArguments = i + 2 < to && tokens[i + 2].isSymbol(")");
                if ((t.is("GETDATE") || t.is("SYSDATETIME")) && noArguments) {
                    sql += "datetime('now','localtime')";
                    i += 2;
                } else if (t.is("DB_NAME") && noArguments) {
                    sql += quoteString(database_);
                    i += 2;
                } else if (t.is("LEN")) {
                    sql += "length";
                } else if (t.is("ISNULL")) {
                    sql += "ifnull";
                } else {
                    sql += t.text;
                }
            } else {
                sql += t.text;
            }
            break;
        default:
            sql += t.text;
            break;
        }
        ++i;
    }
    if (collateBefore != SIZE_MAX)
        sql += collate;
    if (!limit.empty())
        sql += " LIMIT " + limit;
    return sql;
}

void Session::refreshDatabaseList()
{
    std::string sql = "CREATE TEMP TABLE IF NOT EXISTS sysdatabases(name TEXT, dbid INTEGER);"
                      "DELETE FROM temp.sysdatabases;";
    int id = 1;
    for (const auto& name : catalog_.names())
        sql += "INSERT INTO temp.sysdatabases VALUES(" + quoteString(name) + "," + std::to_string(id++) + ");";
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

Session::Result Session::runSqlite(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    statementWord_ = tokens[from].text;
    if (isFileStatement(statementWord_)) {
        error(102, 1, 15, "Incorrect syntax near '" + statementWord_ + "'.");
        return Result::failed;
    }
    // As in SQL Server, a SELECT that reads no table begins no implicit transaction.
    const bool readsOrWrites = !tokens[from].is("SELECT") ||
                               std::any_of(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                           tokens.begin() + static_cast<std::ptrdiff_t>(to),
                                           [](const Token& t) { return t.is("FROM"); });
    if (implicitTransactions_ && transactionCount_ == 0 && readsOrWrites) {
        const Result begun = beginTransaction();
        if (begun != Result::ok)
            return begun;
    }
    bool listsDatabases = false;
    const std::string sql = rewrite(tokens, from, to, listsDatabases);
    if (listsDatabases)
        refreshDatabaseList();
    const char* rest = sql.c_str();
    const std::uint16_t command = commandOf(tokens[from]);
    bool ranOne = false;
    while (*rest) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        const int prepared = sqlite3_prepare_v2(db_, rest, -1, &statement, &tail);
        if (prepared != SQLITE_OK)
            return sqliteFailure(prepared);
        rest = tail;
        if (!statement)
            continue;
        if (ranOne)
            beginStatement();
        ranOne = true;
        const Result result = runPrepared(statement, command);
        sqlite3_finalize(statement);
        if (result != Result::ok)
            return result;
    }
    if (!ranOne)
        done(0, 0, 0);
    return Result::ok;
}

Session::Result Session::sqliteFailure(int code)
{
    const std::string text = sqlite3_errmsg(db_);
    if (code == SQLITE_INTERRUPT) {
        if (attentionSeen_)
            return Result::cancelled;
        gone_ = true;
        return Result::failed;
    }
    // SQLite may have ended the transaction on its own (some failures roll back everything).
    if (transactionCount_ > 0 && sqlite3_get_autocommit(db_)) {
        envChangeBytes(env::rollbackTransaction, {}, descriptor());
        transactionCount_ = 0;
    }
    auto startsWith = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
    if (code == SQLITE_AUTH || startsWith("not authorized")) {
        if (!refusal_.function.empty())
            error(195, 10, 15, "'" + refusal_.function + "' is not a recognized built-in function name.");
        else
            error(102, 1, 15, "Incorrect syntax near '" + statementWord_ + "'.");
    } else if (startsWith("The invalid escape character")) {
        error(506, 1, 16, text);
    } else if (startsWith("no such table: ")) {
        error(208, 1, 16, "Invalid object name '" + afterLastDot(text.substr(15)) + "'.");
    } else if (startsWith("no such column: ")) {
        error(207, 1, 16, "Invalid column name '" + afterLastDot(text.substr(16)) + "'.");
    } else if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        error(1222, 51, 16, "Lock request time out period exceeded.");
    } else if (text.find("syntax error") != std::string::npos) {
        error(102, 1, 15, "Incorrect syntax: " + text + ".");
    } else if ((code & 0xFF) == SQLITE_CONSTRAINT) {
        error(2627, 1, 14, "Violation of a constraint: " + text + ".");
    } else {
        error(50000, 1, 16, text);
    }
    return Result::failed;
}

Session::Result Session::runPrepared(sqlite3_stmt* statement, std::uint16_t command)
{
    const int columnCount = sqlite3_column_count(statement);
    if (columnCount == 0) {
        const int step = sqlite3_step(statement);
        if (step != SQLITE_DONE && step != SQLITE_ROW)
            return sqliteFailure(step);
        const bool counted = command == 0xC3 || command == 0xC4 || command == 0xC5;
        lastRowCount_ = counted ? static_cast<std::uint64_t>(sqlite3_changes64(db_)) : 0;
        done(counted && !noCount_ ? doneStatus::count : 0, command, lastRowCount_);
        return Result::ok;
    }

    // SQLite types each value, not each column: gather the rows, then give every column the type
    // that fits all its values.
    std::vector<Cell> cells;
    std::size_t rows = 0;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int c = 0; c < columnCount; ++c) {
            Cell cell;
            cell.type = sqlite3_column_type(statement, c);
            if (cell.type == SQLITE_INTEGER) {
                cell.integer = sqlite3_column_int64(statement, c);
            } else if (cell.type == SQLITE_FLOAT) {
                cell.real = sqlite3_column_double(statement, c);
            } else if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
                const void* data = cell.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, c))
                                                            : sqlite3_column_blob(statement, c);
                const int size = sqlite3_column_bytes(statement, c);
                if (data)
                    cell.text.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
            }
            cells.push_back(std::move(cell));
        }
        ++rows;
    }
    if (step != SQLITE_DONE)
        return sqliteFailure(step);

    std::vector<Column> columns(static_cast<std::size_t>(columnCount));
    for (int c = 0; c < columnCount; ++c) {
        Column& column = columns[static_cast<std::size_t>(c)];
        column.name = sqlite3_column_name(statement, c) ? sqlite3_column_name(statement, c) : "";
        bool anyText = false, anyBlob = false, anyReal = false, anyInteger = false, wide = false;
        std::size_t longest = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            const Cell& cell = cells[r * static_cast<std::size_t>(columnCount) + static_cast<std::size_t>(c)];
            switch (cell.type) {
            case SQLITE_INTEGER:
                anyInteger = true;
                wide = wide || cell.integer < std::numeric_limits<std::int32_t>::min() ||
                       cell.integer > std::numeric_limits<std::int32_t>::max();
                break;
            case SQLITE_FLOAT: anyReal = true; break;
            case SQLITE_TEXT:
                anyText = true;
                longest = std::max(longest, utf8ToUtf16(cell.text).size() * 2);
                break;
            case SQLITE_BLOB:
                anyBlob = true;
                longest = std::max(longest, cell.text.size());
                break;
            default: break;
            }
        }
        if (anyBlob && !anyText && !anyReal && !anyInteger) {
            column.kind = Column::binary;
        } else if (anyText || anyBlob) {
            column.kind = Column::text;
        } else if (anyReal) {
            column.kind = Column::real;
        } else if (anyInteger) {
            column.kind = wide ? Column::integer8 : Column::integer4;
        } else {
            const char* declared = sqlite3_column_decltype(statement, c);
            std::string type = declared ? declared : "";
            std::transform(type.begin(), type.end(), type.begin(),
                           [](char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; });
            column.kind = type.find("INT") != std::string::npos ? Column::integer8 : Column::text;
        }
        column.large = longest > 8000;
    }

    out_.u8(token::colMetadata);
    out_.u16(static_cast<std::uint16_t>(columnCount));
    for (const Column& column : columns) {
        out_.u32(0);       // user type
        out_.u16(0x0001);  // nullable
        switch (column.kind) {
        case Column::integer4: out_.u8(0x26); out_.u8(4); break;
        case Column::integer8: out_.u8(0x26); out_.u8(8); break;
        case Column::real: out_.u8(0x6D); out_.u8(8); break;
        case Column::text:
            out_.u8(0xE7);
            out_.u16(column.large ? 0xFFFF : 8000);
            out_.raw(collationBytes, sizeof collationBytes);
            break;
        case Column::binary:
            out_.u8(0xA5);
            out_.u16(column.large ? 0xFFFF : 8000);
            break;
        }
        out_.bVarchar(column.name);
    }
    char number[64];
    for (std::size_t r = 0; r < rows; ++r) {
        out_.u8(token::row);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Column& column = columns[c];
            const Cell& cell = cells[r * columns.size() + c];
            const bool null = cell.type == SQLITE_NULL;
            switch (column.kind) {
            case Column::integer4:
            case Column::integer8:
                if (null) {
                    out_.u8(0);
                } else if (column.kind == Column::integer4) {
                    out_.u8(4);
                    out_.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(cell.integer)));
                } else {
                    out_.u8(8);
                    out_.u64(static_cast<std::uint64_t>(cell.integer));
                }
                break;
            case Column::real:
                if (null) {
                    out_.u8(0);
                } else {
                    const double value = cell.type == SQLITE_INTEGER ? static_cast<double>(cell.integer) : cell.real;
                    std::uint64_t bits;
                    std::memcpy(&bits, &value, sizeof bits);
                    out_.u8(8);
                    out_.u64(bits);
                }
                break;
            case Column::text:
            case Column::binary: {
                Bytes data;
                if (!null) {
                    ByteWriter value;
                    if (column.kind == Column::binary) {
                        value.raw(cell.text.data(), cell.text.size());
                    } else if (cell.type == SQLITE_INTEGER) {
                        value.utf16(utf8ToUtf16(std::to_string(cell.integer)));
                    } else if (cell.type == SQLITE_FLOAT) {
                        std::snprintf(number, sizeof number, "%.15g", cell.real);
                        value.utf16(utf8ToUtf16(number));
                    } else {
                        value.utf16(utf8ToUtf16(cell.text));
                    }
                    data = std::move(value.bytes);
                }
                if (!column.large) {
                    out_.u16(null ? 0xFFFF : static_cast<std::uint16_t>(data.size()));
                    out_.raw(data.data(), data.size());
                } else if (null) {
                    out_.u64(~std::uint64_t{0});
                } else {
                    out_.u64(data.size());
                    if (!data.empty()) {
                        out_.u32(static_cast<std::uint32_t>(data.size()));
                        out_.raw(data.data(), data.size());
                    }
                    out_.u32(0);
                }
                break;
            }
            }
        }
        if (out_.size() > 256 * 1024)
            flush();
    }
    lastRowCount_ = rows;
    done(noCount_ ? 0 : doneStatus::count, 0xC1, rows);
    return Result::ok;
}

// ----- transactions -----

Bytes Session::descriptor() const
{
    ByteWriter w;
    w.u64(transactionId_);
    return w.bytes;
}

Session::Result Session::beginTransaction()
{
    if (transactionCount_ == 0) {
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqliteFailure(sqlite3_errcode(db_));
        transactionId_ = (static_cast<std::uint64_t>(spid_) << 32) | ++transactionSerial_;
        envChangeBytes(env::beginTransaction, descriptor(), {});
    }
    ++transactionCount_;
    return Result::ok;
}

Session::Result Session::commitTransaction()
{
    if (transactionCount_ == 0) {
        error(3902, 1, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        return Result::failed;
    }
    if (transactionCount_ == 1) {
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqliteFailure(sqlite3_errcode(db_));
        if (login_.exitAfterCommit)
            std::_Exit(3);
        envChangeBytes(env::commitTransaction, {}, descriptor());
    }
    --transactionCount_;
    return Result::ok;
}

Session::Result Session::rollbackTransaction(bool quiet)
{
    if (transactionCount_ == 0) {
        if (quiet)
            return Result::ok;
        error(3903, 1, 16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        return Result::failed;
    }
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    transactionCount_ = 0;
    if (!quiet)
        envChangeBytes(env::rollbackTransaction, {}, descriptor());
    return Result::ok;
}

// ----- databases -----

bool Session::openDatabase(const std::string& name, std::string& failure)
{
    closeDatabase();
    auto file = catalog_.enter(name, this);
    if (!file)
        return false;
    const std::string path = file->path.empty() ? std::string(":memory:") : utf8FromPath(file->path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (file->path.empty() ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        failure = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        catalog_.leave(file->name, this);
        return false;
    }
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 0);
    installCollation(db_);
    confine(db_, refusal_);
    database_ = file->name;
    // Long statements give way to an attention (cancel) or to a client that has gone.
    sqlite3_progress_handler(
        db_, 20000,
        [](void* self) -> int {
            auto* session = static_cast<Session*>(self);
            if (session->stopping_)
                return 1;
            const int next = session->link_.peekByte();
            if (next == packet::attention) {
                session->attentionSeen_ = true;
                return 1;
            }
            return next == -2 ? 1 : 0;
        },
        this);
    return true;
}

void Session::closeDatabase()
{
    if (!db_)
        return;
    rollbackTransaction(true);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    catalog_.leave(database_, this);
}

// ----- reply building -----

void Session::beginStatement()
{
    if (lastDone_ != SIZE_MAX) {
        out_.bytes[lastDone_ + 1] |= doneStatus::more;
        lastDone_ = SIZE_MAX;
    }
}

void Session::message(std::uint8_t tokenType, std::uint32_t number, std::uint8_t state, std::uint8_t severity,
                      const std::string& text)
{
    ByteWriter body;
    body.u32(number);
    body.u8(state);
    body.u8(severity);
    body.usVarchar(withinMessageLength(text));
    body.bVarchar(serverName);
    body.bVarchar("");
    body.u32(1);
    out_.u8(tokenType);
    out_.u16(static_cast<std::uint16_t>(body.size()));
    out_.raw(body.bytes.data(), body.size());
}

void Session::error(std::uint32_t number, std::uint8_t state, std::uint8_t severity, const std::string& text)
{
    message(token::error, number, state, severity, text);
}

void Session::info(std::uint32_t number, std::uint8_t state, const std::string& text)
{
    message(token::info, number, state, 0, text);
}

void Session::envChange(std::uint8_t type, const std::string& now, const std::string& before)
{
    ByteWriter body;
    body.u8(type);
    body.bVarchar(now);
    body.bVarchar(before);
    out_.u8(token::envChange);
    out_.u16(static_cast<std::uint16_t>(body.size()));
    out_.raw(body.bytes.data(), body.size());
}

void Session::envChangeBytes(std::uint8_t type, const Bytes& now, const Bytes& before)
{
    ByteWriter body;
    body.u8(type);
    body.u8(static_cast<std::uint8_t>(now.size()));
    body.raw(now.data(), now.size());
    body.u8(static_cast<std::uint8_t>(before.size()));
    body.raw(before.data(), before.size());
    out_.u8(token::envChange);
    out_.u16(static_cast<std::uint16_t>(body.size()));
    out_.raw(body.bytes.data(), body.size());
}

void Session::done(std::uint16_t status, std::uint16_t command, std::uint64_t rows, std::uint8_t tokenType)
{
    lastDone_ = out_.size();
    out_.u8(tokenType);
    out_.u16(status);
    out_.u16(command);
    out_.u64(rows);
}

void Session::flush()
{
    // The latest DONE stays behind: a statement that follows still has to mark it "more".
    const std::size_t keep = lastDone_ == SIZE_MAX ? 0 : out_.size() - lastDone_;
    const std::size_t before = out_.size();
    link_.sendFull(out_.bytes, keep);
    if (lastDone_ != SIZE_MAX)
        lastDone_ -= before - out_.size();
}

void Session::finishReply()
{
    link_.sendLast(out_.bytes);
    lastDone_ = SIZE_MAX;
}

} // namespace standin
