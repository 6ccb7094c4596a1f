#pragma once

// The rules of what a connection must get through before its first request, which LoginHandshake
// carries out: the PRELOGIN encryption agreement, the logins let in (a SQL login, or an integrated
// one checked by GSSAPI), a time limit on both, and a growing wait after failed logins from the
// same peer.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class TlsContext;
class GssAcceptor;

// The server's setting: "off" has no TLS at all; "on" is a SQL Server with its self-signed
// certificate (TLS for the login, for the whole session when the client asks); "forced" encrypts
// every session.
enum class Encryption { off, on, forced };

// The values of the PRELOGIN ENCRYPTION option.
namespace encrypt {
inline constexpr std::uint8_t off = 0x00;
inline constexpr std::uint8_t on = 0x01;
inline constexpr std::uint8_t notSupported = 0x02;
inline constexpr std::uint8_t required = 0x03;
} // namespace encrypt

struct EncryptionAgreement {
    std::uint8_t answer;                        // the server's ENCRYPTION option
    enum Scope { none, login, session } scope;  // what TLS covers
    bool endConnection;                         // the client cannot meet the server's demand
};

// SQL Server's answer to a client's ENCRYPTION option (none: the client sent no such option).
EncryptionAgreement agreeEncryption(Encryption server, std::optional<std::uint8_t> client);

// A growing wait after failed logins, per peer address: the first few failures in a minute cost
// nothing, after them each one holds back the peer's next connection a little longer, up to a few
// seconds, so that passwords cannot be tried at speed. The failed login itself is answered at once,
// so that no client times out waiting for its 18456, and a peer that waits out the time itself
// waits no more.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    void failed(const std::string& peer);
    // When the peer's next connection may begin its login (now, or at most `longest` from now).
    Clock::time_point admitted(const std::string& peer);

    static constexpr int freeFailures = 10;
    static constexpr std::chrono::milliseconds step{250};
    static constexpr std::chrono::milliseconds longest{3000};
    static constexpr std::chrono::seconds window{60};

private:
    struct Peer {
        std::vector<Clock::time_point> failures;
        Clock::time_point admitted;
    };
    std::mutex mutex_;
    std::map<std::string, Peer> peers_;
};

struct LoginSettings {
    std::string user;  // the SQL login
    std::string password;
    Encryption encryption = Encryption::on;
    const TlsContext* tls = nullptr;      // set unless encryption is off
    const GssAcceptor* gss = nullptr;     // set when integrated logins are served
    std::vector<std::string> principals;  // the integrated logins let in
    std::chrono::milliseconds loginTimeout{10000};
    LoginThrottle* throttle = nullptr;
    // Tests of a server dying at its commit point: the process ends right after a commit, unanswered.
    bool exitAfterCommit = false;
};

} // namespace standin
