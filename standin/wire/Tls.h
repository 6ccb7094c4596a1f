#pragma once

// TLS as a TDS 7.x server offers it: a certificate made at start, the handshake carried inside
// PRELOGIN packets, then TLS records straight on the socket (for the login alone, or for the whole
// session). OpenSSL does the cryptography.

#include "standin/wire/Wire.h"

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace standin {

// The server's TLS configuration: a self-signed certificate for "localhost" and 127.0.0.1 with a fresh
// key, TLS 1.2 as SQL Server speaks it in TDS 7.x.
class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // The certificate in PEM form (never the key), for clients that check the server's certificate.
    const std::string& certificatePem() const { return certificatePem_; }
    SSL_CTX* get() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string certificatePem_;
};

// TLS on one connection. Before start(), the packet stream carries plain packets; handshake() runs
// the exchange inside PRELOGIN packets and, once it succeeds, the stream sends and receives through
// TLS until stop().
class TlsChannel : public Channel {
public:
    TlsChannel(const TlsContext& context, PacketStream& packets);
    ~TlsChannel() override;
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // False when the client left or the handshake failed; the connection is then to be dropped.
    bool handshake();
    // Ends TLS on the stream (after a login encrypted alone): what follows travels in plain packets.
    void stop();

    bool receive(std::uint8_t* data, std::size_t size) override;
    void send(const std::uint8_t* data, std::size_t size) override;
    int peekByte() override;

private:
    bool readRecord();
    // What TLS has made ready to go out, taken from its buffer.
    Bytes takeOutgoing();
    void sendPending();

    PacketStream& packets_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // records from the client, fed to OpenSSL
    BIO* out_ = nullptr;  // records OpenSSL wrote for the client
    Bytes plain_;         // decrypted bytes not yet read
    std::size_t plainAt_ = 0;
};

} // namespace standin
