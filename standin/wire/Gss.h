#pragma once

// Integrated logins: the client's GSSAPI token (Kerberos, or SPNEGO around it) checked against the
// service's key from a keytab, by the system's GSSAPI library.

#include "standin/wire/Wire.h"

#include <string>

typedef struct gss_cred_id_struct* gss_cred_id_t;
typedef struct gss_ctx_id_struct* gss_ctx_id_t;

namespace standin {

// The service's credential, read from the keytab at start (any service principal it holds).
class GssAcceptor {
public:
    explicit GssAcceptor(const std::string& keytab);
    ~GssAcceptor();
    GssAcceptor(const GssAcceptor&) = delete;
    GssAcceptor& operator=(const GssAcceptor&) = delete;

    gss_cred_id_t credential() const { return credential_; }

private:
    gss_cred_id_t credential_ = nullptr;
};

// One login's exchange of tokens.
class GssExchange {
public:
    explicit GssExchange(const GssAcceptor& acceptor) : acceptor_(acceptor) {}
    ~GssExchange();
    GssExchange(const GssExchange&) = delete;
    GssExchange& operator=(const GssExchange&) = delete;

    enum class Step { more, complete, failed };
    // Takes the client's token; `reply` is what goes back to it (possibly nothing).
    Step accept(const Bytes& token, Bytes& reply);
    // Once complete: the client's principal, as "user@REALM".
    const std::string& principal() const { return principal_; }
    // Once failed: GSSAPI's own words, for the server's log.
    const std::string& failure() const { return failure_; }

private:
    const GssAcceptor& acceptor_;
    gss_ctx_id_t context_ = nullptr;
    std::string principal_;
    std::string failure_;
};

} // namespace standin
