#include "standin/wire/Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

namespace standin {

namespace {

// A TLS record: a five-byte header, then at most 2^14 bytes and what encryption adds to them.
constexpr std::size_t recordHeader = 5;
constexpr std::size_t largestRecordBody = 16384 + 2048;

std::runtime_error tlsFailure(const char* what)
{
    char detail[256] = "";
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    return std::runtime_error(std::string(what) + ": " + detail);
}

struct KeyHolder {
    EVP_PKEY* key;
    ~KeyHolder() { EVP_PKEY_free(key); }
};
struct CertificateHolder {
    X509* certificate;
    ~CertificateHolder() { X509_free(certificate); }
};

// The name SQL Server gives the certificate it makes for itself when none is configured.
constexpr const char* certificateName = "SSL_Self_Signed_Fallback";

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(certificate, extension, -1)) {
        X509_EXTENSION_free(extension);
        throw tlsFailure("cannot add a certificate extension");
    }
    X509_EXTENSION_free(extension);
}

} // namespace

TlsContext::TlsContext()
{
    KeyHolder key{EVP_EC_gen("P-256")};
    if (!key.key)
        throw tlsFailure("cannot make a key");
    CertificateHolder certificate{X509_new()};
    if (!certificate.certificate)
        throw tlsFailure("cannot make a certificate");
    X509* c = certificate.certificate;
    X509_set_version(c, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        throw tlsFailure("no random serial number");
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600);
    X509_set_pubkey(c, key.key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(certificateName),
                               -1, -1, 0);
    X509_set_issuer_name(c, name);
    // The names the stand-in is reached by, for clients that check the certificate against them.
    addExtension(c, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(c, NID_ext_key_usage, "serverAuth");
    if (X509_sign(c, key.key, EVP_sha256()) == 0)
        throw tlsFailure("cannot sign the certificate");

    BIO* pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, c);
    char* text = nullptr;
    const long length = BIO_get_mem_data(pem, &text);
    certificatePem_.assign(text, static_cast<std::size_t>(length));
    BIO_free(pem);

    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_)
        throw tlsFailure("cannot make a TLS context");
    // SQL Server speaks TLS 1.2 inside TDS 7.x packets; no session is resumed or renegotiated.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_options(context_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate(context_, c) != 1 || SSL_CTX_use_PrivateKey(context_, key.key) != 1) {
        SSL_CTX_free(context_);
        throw tlsFailure("cannot use the certificate");
    }
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}

TlsChannel::TlsChannel(const TlsContext& context, PacketStream& packets) : packets_(packets)
{
    ssl_ = SSL_new(context.get());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        BIO_free(in_);
        BIO_free(out_);
        SSL_free(ssl_);
        throw ProtocolError("cannot start TLS on the connection");
    }
    SSL_set_bio(ssl_, in_, out_);  // the connection owns them now
    SSL_set_accept_state(ssl_);
}

TlsChannel::~TlsChannel()
{
    stop();
    SSL_free(ssl_);
}

bool TlsChannel::handshake()
{
    for (;;) {
        ERR_clear_error();
        const int step = SSL_do_handshake(ssl_);
        // The server's part of the exchange (an alert too) goes back in PRELOGIN packets.
        const Bytes flight = takeOutgoing();
        if (!flight.empty())
            packets_.sendMessage(packet::prelogin, flight);
        if (step == 1) {
            packets_.setChannel(this);
            return true;
        }
        if (SSL_get_error(ssl_, step) != SSL_ERROR_WANT_READ)
            return false;
        std::uint8_t type = 0;
        Bytes payload;
        if (!packets_.readMessage(type, payload) || type != packet::prelogin)
            return false;
        BIO_write(in_, payload.data(), static_cast<int>(payload.size()));
    }
}

void TlsChannel::stop()
{
    packets_.setChannel(nullptr);
}

// One whole record from the socket, never more: after a login encrypted alone, what follows it on
// the socket is plain.
bool TlsChannel::readRecord()
{
    std::uint8_t header[recordHeader];
    if (!packets_.receiveRaw(header, sizeof header))
        return false;
    const std::size_t length = bigEndianU16(header + 3);
    if (length > largestRecordBody)
        throw ProtocolError("TLS record too large");
    std::uint8_t body[largestRecordBody];
    if (!packets_.receiveRaw(body, length))
        return false;
    BIO_write(in_, header, sizeof header);
    BIO_write(in_, body, static_cast<int>(length));
    return true;
}

bool TlsChannel::receive(std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (plainAt_ < plain_.size()) {
            const std::size_t n = std::min(size, plain_.size() - plainAt_);
            std::memcpy(data, plain_.data() + plainAt_, n);
            plainAt_ += n;
            data += n;
            size -= n;
            if (plainAt_ == plain_.size()) {
                plain_.clear();
                plainAt_ = 0;
            }
            continue;
        }
        std::uint8_t chunk[16384];
        ERR_clear_error();
        const int got = SSL_read(ssl_, chunk, sizeof chunk);
        if (got > 0) {
            plain_.insert(plain_.end(), chunk, chunk + got);
            continue;
        }
        if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !readRecord())
            return false;
    }
    return true;
}

void TlsChannel::send(const std::uint8_t* data, std::size_t size)
{
    ERR_clear_error();
    if (size > 0 && SSL_write(ssl_, data, static_cast<int>(size)) <= 0)
        throw ProtocolError("TLS refused to send");
    sendPending();
}

Bytes TlsChannel::takeOutgoing()
{
    Bytes outgoing;
    std::uint8_t chunk[16384];
    while (BIO_ctrl_pending(out_) > 0) {
        const int got = BIO_read(out_, chunk, sizeof chunk);
        if (got <= 0)
            break;
        outgoing.insert(outgoing.end(), chunk, chunk + got);
    }
    return outgoing;
}

void TlsChannel::sendPending()
{
    const Bytes outgoing = takeOutgoing();
    if (!outgoing.empty())
        packets_.sendRaw(outgoing.data(), outgoing.size());
}

int TlsChannel::peekByte()
{
    // Records that have come are decrypted now, so that an attention among them is seen.
    while (plainAt_ == plain_.size()) {
        const int waiting = standin::peekByte(packets_.socket());
        if (waiting < 0)
            return waiting;
        if (!readRecord())
            return -2;
        std::uint8_t chunk[16384];
        ERR_clear_error();
        const int got = SSL_read(ssl_, chunk, sizeof chunk);
        if (got > 0)
            plain_.insert(plain_.end(), chunk, chunk + got);
        else if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ)
            return -2;
    }
    return plain_[plainAt_];
}

} // namespace standin
