#pragma once

// The first exchange of a connection: PRELOGIN (with TLS when agreed), then LOGIN7 checked as a SQL
// login or an integrated one, all within the login time-out; then the login's acknowledgement.

#include "standin/login/LoginPolicy.h"
#include "standin/wire/Reply.h"
#include "standin/wire/Tls.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace standin {

// What a client said about itself in its login (the host and program are kept for a session view).
struct ClientLogin {
    std::string user;
    std::string database;  // empty: the default one
    std::string hostName;
    std::string programName;
    std::uint32_t tdsVersion = 0;
    std::uint32_t packetSize = 0;
};

class LoginHandshake {
public:
    LoginHandshake(PacketStream& packets, Reply& reply, const LoginSettings& settings, std::string peer,
                   const std::atomic<bool>& stopping);

    // The client's login once it is let in; nullopt when it is refused (and told so) or has gone.
    // At the connection cap every login is refused with 17809, as SQL Server does.
    std::optional<ClientLogin> run(std::optional<int> connectionCapReached);
    // The answer to a login let in on `database`; from then on packets have the agreed size.
    void acknowledge(const ClientLogin& login, const std::string& database);
    // Refuses the login at once with the message.
    void refuse(std::uint32_t number, std::uint8_t level, const std::string& text);

    // The TLS layer, which must live as long as the connection.
    std::unique_ptr<TlsChannel> takeTls() { return std::move(tls_); }

private:
    bool answerPrelogin(const Bytes& payload, EncryptionAgreement& agreement);
    std::optional<ClientLogin> readLogin(const Bytes& payload);
    bool checkLogin(const Bytes& payload, ClientLogin& login);
    bool checkIntegratedLogin(const Bytes& firstToken, ClientLogin& login);
    // Refuses a failed login at once; the throttle holds back the peer's next connection.
    bool throttledRefusal(std::uint32_t number, const std::string& text);

    PacketStream& packets_;
    Reply& reply_;
    const LoginSettings& settings_;
    std::string peer_;
    const std::atomic<bool>& stopping_;
    std::unique_ptr<TlsChannel> tls_;
};

} // namespace standin
