#pragma once

// TDS framing: little-endian byte building and reading (text as UTF-16LE), and the packets that
// carry one message (a request or a response) over the socket.

#include "standin/wire/Net.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

// A two-byte big-endian count, as packet headers, PRELOGIN entries and TLS records carry them.
constexpr std::size_t bigEndianU16(const std::uint8_t* at)
{
    return (static_cast<std::size_t>(at[0]) << 8) | at[1];
}

// A message that breaks the protocol; the connection is dropped.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ByteWriter {
public:
    Bytes bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    // Big-endian, as packet headers, PRELOGIN and the login acknowledgement's version have it.
    void u16be(std::uint16_t v);
    void u32be(std::uint32_t v);
    void raw(const void* data, std::size_t size);
    void utf16(std::u16string_view text);
    // A text with a one-byte (B_VARCHAR) or two-byte (US_VARCHAR) count of UTF-16 units before it.
    void bVarchar(std::string_view utf8);
    void usVarchar(std::string_view utf8);
    // Bytes with a one-byte (B_VARBYTE), two-byte (US_VARBYTE) or four-byte (L_VARBYTE, as each
    // chunk of a (MAX) value) count before them; the caller keeps them within what the count can say.
    void bVarbyte(const void* data, std::size_t size);
    void usVarbyte(const void* data, std::size_t size);
    void lVarbyte(const void* data, std::size_t size);
    std::size_t size() const { return bytes.size(); }
};

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const Bytes& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::u16string utf16(std::size_t units);
    std::string bVarchar();
    void skip(std::size_t n);
    std::size_t position() const { return pos_; }
    std::size_t left() const { return size_ - pos_; }
    const std::uint8_t* here() const { return data_ + pos_; }

private:
    void need(std::size_t n) const;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

namespace packet {
inline constexpr std::uint8_t sqlBatch = 0x01;
inline constexpr std::uint8_t rpc = 0x03;
inline constexpr std::uint8_t reply = 0x04;
inline constexpr std::uint8_t attention = 0x06;
inline constexpr std::uint8_t transactionManager = 0x0E;
inline constexpr std::uint8_t login7 = 0x10;
inline constexpr std::uint8_t sspi = 0x11;
inline constexpr std::uint8_t prelogin = 0x12;
} // namespace packet

// A layer between the packets and the socket, such as TLS once it is negotiated.
class Channel {
public:
    virtual ~Channel() = default;
    // Reads exactly `size` bytes; false when the peer has gone.
    virtual bool receive(std::uint8_t* data, std::size_t size) = 0;
    virtual void send(const std::uint8_t* data, std::size_t size) = 0;
    // As standin::peekByte, for the bytes this layer delivers.
    virtual int peekByte() = 0;
};

// One client connection at the packet level: the TDS packets of its messages, read and sent on its
// socket, through a channel such as TLS once one is set.
class PacketStream {
public:
    explicit PacketStream(SocketHandle socket) : socket_(socket) {}
    ~PacketStream();
    PacketStream(const PacketStream&) = delete;
    PacketStream& operator=(const PacketStream&) = delete;

    // Reads packets up to the end of one message; false when the peer has gone. A message larger
    // than a server takes is read to its end but not kept: its payload comes back empty and
    // lastMessageOversized() tells.
    bool readMessage(std::uint8_t& type, Bytes& payload);
    // The same, handing the payload read so far to `drain` after each packet (last: the message's
    // last); it may take from the payload's front what it has used, so that a large message is never
    // held whole. Past the bound it is still called, and lastMessageOversized() tells.
    using Drain = std::function<void(std::uint8_t type, Bytes& payload, bool last)>;
    bool readMessage(std::uint8_t& type, Bytes& payload, const Drain& drain);
    bool lastMessageOversized() const { return oversized_; }
    // Sends part of a reply message: whole packets only, never touching the last `keep` bytes;
    // the rest stays in `pending`.
    void sendFull(Bytes& pending, std::size_t keep = 0);
    // Sends the rest of a reply message, ending it.
    void sendLast(Bytes& pending);

    // Sends a whole message of the given packet type (a reply unless said otherwise).
    void sendMessage(std::uint8_t type, const Bytes& payload);

    // Reads and writes on the socket itself, under any channel. A read fails once the deadline (if
    // any) has passed.
    bool receiveRaw(std::uint8_t* data, std::size_t size);
    void sendRaw(const std::uint8_t* data, std::size_t size);
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
    // Packets go through the channel from now on (none: straight on the socket).
    void setChannel(Channel* channel) { channel_ = channel; }
    int peekByte();

    void setPacketSize(std::size_t size) { packetSize_ = size; }
    std::size_t packetSize() const { return packetSize_; }
    void setSpid(std::uint16_t spid) { spid_ = spid; }
    SocketHandle socket() const { return socket_; }

private:
    bool readExactly(std::uint8_t* data, std::size_t size);
    void sendPacket(std::uint8_t type, const std::uint8_t* data, std::size_t size, bool last);

    SocketHandle socket_;
    Channel* channel_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::size_t packetSize_ = 4096;
    std::uint16_t spid_ = 0;
    std::uint8_t packetId_ = 1;
    bool oversized_ = false;
};

// The largest request message kept: a batch holding a 100 MB value as an N'...' literal (two
// bytes a character) and the statement around it.
inline constexpr std::size_t largestRequest = std::size_t{210} << 20;

// The types of TYPE_INFO, in the parameters a client sends and the result columns the server sends.
namespace tdsType {
inline constexpr std::uint8_t null = 0x1F;
inline constexpr std::uint8_t int1 = 0x30;
inline constexpr std::uint8_t bit = 0x32;
inline constexpr std::uint8_t int2 = 0x34;
inline constexpr std::uint8_t int4 = 0x38;
inline constexpr std::uint8_t smallDateTime = 0x3A;
inline constexpr std::uint8_t real = 0x3B;
inline constexpr std::uint8_t money = 0x3C;
inline constexpr std::uint8_t dateTime = 0x3D;
inline constexpr std::uint8_t float8 = 0x3E;
inline constexpr std::uint8_t smallMoney = 0x7A;
inline constexpr std::uint8_t int8 = 0x7F;
inline constexpr std::uint8_t guid = 0x24;
inline constexpr std::uint8_t intN = 0x26;
inline constexpr std::uint8_t bitN = 0x68;
inline constexpr std::uint8_t decimalN = 0x6A;
inline constexpr std::uint8_t numericN = 0x6C;
inline constexpr std::uint8_t floatN = 0x6D;
inline constexpr std::uint8_t moneyN = 0x6E;
inline constexpr std::uint8_t dateTimeN = 0x6F;
inline constexpr std::uint8_t date = 0x28;
inline constexpr std::uint8_t time = 0x29;
inline constexpr std::uint8_t dateTime2 = 0x2A;
inline constexpr std::uint8_t dateTimeOffset = 0x2B;
inline constexpr std::uint8_t bigVarBinary = 0xA5;
inline constexpr std::uint8_t bigVarChar = 0xA7;
inline constexpr std::uint8_t bigBinary = 0xAD;
inline constexpr std::uint8_t bigChar = 0xAF;
inline constexpr std::uint8_t nVarChar = 0xE7;
inline constexpr std::uint8_t nChar = 0xEF;
inline constexpr std::uint8_t text = 0x23;
inline constexpr std::uint8_t image = 0x22;
inline constexpr std::uint8_t nText = 0x63;
} // namespace tdsType

} // namespace standin
