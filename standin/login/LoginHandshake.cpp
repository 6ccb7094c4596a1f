#include "standin/login/LoginHandshake.h"

#include "standin/catalogue/Catalog.h"
#include "standin/wire/Gss.h"
#include "text/Text.h"

#include <algorithm>
#include <iostream>
#include <thread>

namespace standin {

namespace {

constexpr std::uint32_t tds74 = 0x74000004;
constexpr std::uint32_t tds72 = 0x72090002;
constexpr const char* productName = "Microsoft SQL Server";
constexpr std::uint8_t productVersion[4] = {16, 0, 0x03, 0xE8};  // 16.0.1000
constexpr std::uint8_t interfaceTransactSql = 1;

namespace preloginOption {
constexpr std::uint8_t version = 0x00;
constexpr std::uint8_t encryption = 0x01;
constexpr std::uint8_t instance = 0x02;
constexpr std::uint8_t threadId = 0x03;
constexpr std::uint8_t mars = 0x04;
constexpr std::uint8_t terminator = 0xFF;
constexpr std::size_t entrySize = 5;  // option, offset (2 bytes), length (2 bytes)
} // namespace preloginOption

// Where LOGIN7 keeps its fields: the offset of each (offset, length) pair.
namespace login7 {
constexpr std::size_t optionFlags2 = 25;
constexpr std::uint8_t integratedSecurity = 0x80;
constexpr std::size_t hostName = 36;
constexpr std::size_t userName = 40;
constexpr std::size_t password = 44;
constexpr std::size_t appName = 48;
constexpr std::size_t database = 68;
constexpr std::size_t sspi = 78;
constexpr std::size_t sspiLong = 90;
constexpr std::size_t sspiLongFollows = 0xFFFF;
constexpr std::uint8_t passwordMask = 0xA5;
} // namespace login7

constexpr std::size_t smallestPacket = 512, largestPacket = 32767, defaultPacket = 4096;

std::uint16_t u16At(const Bytes& payload, std::size_t at)
{
    ByteReader reader(payload);
    reader.skip(at);
    return reader.u16();
}

// A password travels with each byte's halves swapped and then masked.
std::uint8_t unscrambled(std::uint8_t byte)
{
    byte ^= login7::passwordMask;
    return static_cast<std::uint8_t>((byte << 4) | (byte >> 4));
}

std::string loginField(const Bytes& payload, std::size_t at, bool password = false)
{
    const std::size_t offset = u16At(payload, at), length = u16At(payload, at + 2);
    if (offset + length * 2 > payload.size())
        throw ProtocolError("login field outside the message");
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t low = payload[offset + 2 * i], high = payload[offset + 2 * i + 1];
        if (password) {
            low = unscrambled(low);
            high = unscrambled(high);
        }
        text.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    return text::toUtf8(text);
}

Bytes sspiToken(const Bytes& payload)
{
    const std::size_t offset = u16At(payload, login7::sspi);
    std::size_t length = u16At(payload, login7::sspi + 2);
    if (length == login7::sspiLongFollows) {
        ByteReader reader(payload);
        reader.skip(login7::sspiLong);
        length = reader.u32();
    }
    if (length == 0 || offset > payload.size() || length > payload.size() - offset)
        throw ProtocolError("integrated login without its token");
    return Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                 payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

std::string capText(int cap)
{
    return "Could not connect because the maximum number of '" + std::to_string(cap) +
           "' user connections has already been reached. The system administrator can use sp_configure to "
           "increase the maximum value. The connection has been closed.";
}

} // namespace

LoginHandshake::LoginHandshake(PacketStream& packets, Reply& reply, const LoginSettings& settings, std::string peer,
                               const std::atomic<bool>& stopping)
    : packets_(packets), reply_(reply), settings_(settings), peer_(std::move(peer)), stopping_(stopping)
{
}

std::optional<ClientLogin> LoginHandshake::run(std::optional<int> connectionCapReached)
{
    if (settings_.throttle) {
        // Held back for the peer's failed logins before, ahead of the login time-out's count.
        const auto admitted = settings_.throttle->admitted(peer_);
        while (!stopping_ && std::chrono::steady_clock::now() < admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    packets_.setDeadline(std::chrono::steady_clock::now() + settings_.loginTimeout);
    std::uint8_t type = 0;
    Bytes payload;
    if (!packets_.readMessage(type, payload))
        return std::nullopt;
    EncryptionAgreement agreement{encrypt::notSupported, EncryptionAgreement::none, false};
    if (type == packet::prelogin) {
        if (!answerPrelogin(payload, agreement))
            return std::nullopt;
        if (agreement.scope != EncryptionAgreement::none) {
            tls_ = std::make_unique<TlsChannel>(*settings_.tls, packets_);
            if (!tls_->handshake())
                return std::nullopt;
        }
        if (!packets_.readMessage(type, payload))
            return std::nullopt;
    } else if (settings_.encryption == Encryption::forced) {
        return std::nullopt;  // a login without PRELOGIN could not be encrypted
    }
    if (type != packet::login7)
        return std::nullopt;
    // A login encrypted alone: its answer, and all that follows, travel in plain packets.
    if (agreement.scope == EncryptionAgreement::login)
        tls_->stop();
    if (connectionCapReached) {
        reply_.error(17809, 1, severity::fatal, capText(*connectionCapReached));
        reply_.done(doneStatus::error, command::none, 0);
        reply_.finish();
        return std::nullopt;
    }
    auto login = readLogin(payload);
    if (login)
        packets_.setDeadline(std::nullopt);
    return login;
}

bool LoginHandshake::answerPrelogin(const Bytes& payload, EncryptionAgreement& agreement)
{
    using namespace preloginOption;
    std::optional<std::uint8_t> wanted;
    for (std::size_t at = 0; at + entrySize <= payload.size() && payload[at] != terminator; at += entrySize) {
        const std::size_t offset = bigEndianU16(&payload[at + 1]);
        const std::size_t length = bigEndianU16(&payload[at + 3]);
        if (payload[at] == encryption && length >= 1 && offset < payload.size())
            wanted = payload[offset];
    }
    agreement = agreeEncryption(settings_.encryption, wanted);

    const std::pair<std::uint8_t, Bytes> options[] = {
        {version, {productVersion[0], productVersion[1], productVersion[2], productVersion[3], 0, 0}},
        {encryption, {agreement.answer}},
        {instance, {0x00}},  // the default instance
        {threadId, {}},
        {mars, {0x00}},      // no MARS
    };
    ByteWriter& w = reply_.bytes();
    std::size_t offset = std::size(options) * entrySize + 1;
    for (const auto& [id, data] : options) {
        w.u8(id);
        w.u16be(static_cast<std::uint16_t>(offset));
        w.u16be(static_cast<std::uint16_t>(data.size()));
        offset += data.size();
    }
    w.u8(terminator);
    for (const auto& [id, data] : options)
        w.raw(data.data(), data.size());
    reply_.finish();
    return !agreement.endConnection;
}

std::optional<ClientLogin> LoginHandshake::readLogin(const Bytes& payload)
{
    ByteReader r(payload);
    r.u32();  // length
    ClientLogin login;
    login.tdsVersion = r.u32();
    login.packetSize = r.u32();
    login.user = loginField(payload, login7::userName);
    login.database = loginField(payload, login7::database);
    login.hostName = loginField(payload, login7::hostName);
    login.programName = loginField(payload, login7::appName);
    if (login.tdsVersion < tds72) {
        refuse(18456, severity::login,
               "Login failed for user '" + login.user + "': this server speaks TDS 7.2 to 7.4 only.");
        return std::nullopt;
    }
    if (!checkLogin(payload, login))
        return std::nullopt;
    return login;
}

bool LoginHandshake::checkLogin(const Bytes& payload, ClientLogin& login)
{
    if (payload.size() <= login7::optionFlags2)
        throw ProtocolError("login too short");
    if (payload[login7::optionFlags2] & login7::integratedSecurity)
        return checkIntegratedLogin(sspiToken(payload), login);
    const std::string password = loginField(payload, login7::password, true);
    if (settings_.user.empty() || login.user.empty() || !text::equalsIgnoringCase(login.user, settings_.user) ||
        password != settings_.password)
        return throttledRefusal(18456, "Login failed for user '" + login.user + "'.");
    return true;
}

bool LoginHandshake::throttledRefusal(std::uint32_t number, const std::string& text)
{
    if (settings_.throttle)
        settings_.throttle->failed(peer_);
    refuse(number, severity::login, text);
    return false;
}

void LoginHandshake::refuse(std::uint32_t number, std::uint8_t level, const std::string& text)
{
    reply_.error(number, 1, level, text);
    reply_.done(doneStatus::error, command::none, 0);
    reply_.finish();
}

// The client's tokens go to GSSAPI until it has made sure of the client; each answer goes back in
// an SSPI token, the last one in front of the login's own answer.
bool LoginHandshake::checkIntegratedLogin(const Bytes& firstToken, ClientLogin& login)
{
    const std::string untrusted =
        "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.";
    if (!settings_.gss)
        return throttledRefusal(18452, untrusted);
    GssExchange exchange(*settings_.gss);
    Bytes token = firstToken;
    for (;;) {
        Bytes answer;
        const GssExchange::Step step = exchange.accept(token, answer);
        if (step == GssExchange::Step::failed) {
            std::cerr << "tds-standin: integrated login refused: " << exchange.failure() << std::endl;
            return throttledRefusal(18452, untrusted);
        }
        if (answer.size() > 0xFFFF)
            return throttledRefusal(18452, untrusted);
        if (!answer.empty())
            reply_.lengthToken(token::sspi, answer);
        if (step == GssExchange::Step::complete)
            break;
        reply_.finish();
        std::uint8_t type = 0;
        if (!packets_.readMessage(type, token) || type != packet::sspi)
            return false;
    }
    login.user = exchange.principal();
    const auto& accepted = settings_.principals;
    if (std::find(accepted.begin(), accepted.end(), login.user) == accepted.end()) {
        reply_.discard();  // no token of a login that is refused
        return throttledRefusal(18456, "Login failed for user '" + login.user + "'.");
    }
    return true;
}

void LoginHandshake::acknowledge(const ClientLogin& login, const std::string& database)
{
    reply_.envChange(env::database, database, "master");
    reply_.info(5701, 2, "Changed database context to '" + database + "'.");
    reply_.envChangeBytes(env::collation, Bytes(std::begin(collationBytes), std::end(collationBytes)), {});
    reply_.envChange(env::language, "us_english", "");
    reply_.info(5703, 1, "Changed language setting to us_english.");

    ByteWriter ack;
    ack.u8(interfaceTransactSql);
    ack.u32be(std::min(login.tdsVersion, tds74));
    ack.bVarchar(productName);
    ack.raw(productVersion, sizeof productVersion);
    reply_.lengthToken(token::loginAck, ack.bytes);

    const std::size_t size = std::clamp<std::size_t>(login.packetSize == 0 ? defaultPacket : login.packetSize,
                                                     smallestPacket, largestPacket);
    reply_.envChange(env::packetSize, std::to_string(size), std::to_string(size));
    reply_.done(doneStatus::final, command::none, 0);
    reply_.finish();
    packets_.setPacketSize(size);
}

} // namespace standin
