#include "standin/wire/Wire.h"
#include "text/Text.h"

namespace standin {

namespace {

// A packet's header: type, status, length and SPID (both big-endian), packet number, window.
constexpr std::size_t packetHeader = 8;
constexpr std::uint8_t endOfMessage = 0x01;  // the status of a message's last packet

// A text as UTF-16, cut to the units its count can say.
std::u16string utf16Within(std::string_view utf8, std::size_t longest)
{
    std::u16string wide = text::toUtf16(utf8);
    if (wide.size() > longest)
        wide.resize(longest);
    return wide;
}

} // namespace

void ByteWriter::u16(std::uint16_t v)
{
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::u32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteWriter::u64(std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteWriter::u16be(std::uint16_t v)
{
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
}

void ByteWriter::u32be(std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteWriter::raw(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

void ByteWriter::utf16(std::u16string_view text)
{
    for (char16_t unit : text)
        u16(static_cast<std::uint16_t>(unit));
}

void ByteWriter::bVarchar(std::string_view utf8)
{
    const std::u16string wide = utf16Within(utf8, 0xFF);
    u8(static_cast<std::uint8_t>(wide.size()));
    utf16(wide);
}

void ByteWriter::usVarchar(std::string_view utf8)
{
    const std::u16string wide = utf16Within(utf8, 0xFFFF);
    u16(static_cast<std::uint16_t>(wide.size()));
    utf16(wide);
}

void ByteWriter::bVarbyte(const void* data, std::size_t size)
{
    u8(static_cast<std::uint8_t>(size));
    raw(data, size);
}

void ByteWriter::usVarbyte(const void* data, std::size_t size)
{
    u16(static_cast<std::uint16_t>(size));
    raw(data, size);
}

void ByteWriter::lVarbyte(const void* data, std::size_t size)
{
    u32(static_cast<std::uint32_t>(size));
    raw(data, size);
}

void ByteReader::need(std::size_t n) const
{
    if (size_ - pos_ < n)
        throw ProtocolError("message shorter than its contents");
}

std::uint8_t ByteReader::u8()
{
    need(1);
    return data_[pos_++];
}

std::uint16_t ByteReader::u16()
{
    need(2);
    const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::u32()
{
    need(4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
}

std::uint64_t ByteReader::u64()
{
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return low | (high << 32);
}

std::u16string ByteReader::utf16(std::size_t units)
{
    need(units * 2);
    std::u16string text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i)
        text.push_back(static_cast<char16_t>(data_[pos_ + 2 * i] | (data_[pos_ + 2 * i + 1] << 8)));
    pos_ += units * 2;
    return text;
}

std::string ByteReader::bVarchar()
{
    return text::toUtf8(utf16(u8()));
}

void ByteReader::skip(std::size_t n)
{
    need(n);
    pos_ += n;
}

PacketStream::~PacketStream()
{
    closeSocket(socket_);
}

bool PacketStream::readExactly(std::uint8_t* data, std::size_t size)
{
    return channel_ ? channel_->receive(data, size) : receiveRaw(data, size);
}

bool PacketStream::receiveRaw(std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (deadline_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitReadable(socket_, static_cast<int>(left.count())))
                return false;
        }
        const long got = receiveSome(socket_, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void PacketStream::sendRaw(const std::uint8_t* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        const long n = sendSome(socket_, data + sent, size - sent);
        if (n <= 0)
            throw ProtocolError("the client has gone");
        sent += static_cast<std::size_t>(n);
    }
}

int PacketStream::peekByte()
{
    return channel_ ? channel_->peekByte() : standin::peekByte(socket_);
}

bool PacketStream::readMessage(std::uint8_t& type, Bytes& payload)
{
    return readMessage(type, payload, nullptr);
}

bool PacketStream::readMessage(std::uint8_t& type, Bytes& payload, const Drain& drain)
{
    payload.clear();
    oversized_ = false;
    std::size_t total = 0;
    for (bool first = true;; first = false) {
        std::uint8_t header[packetHeader];
        if (!readExactly(header, sizeof header))
            return false;
        const std::size_t length = bigEndianU16(header + 2);
        if (length < packetHeader)
            throw ProtocolError("packet length below its header");
        if (first)
            type = header[0];
        total += length - packetHeader;
        if (total > largestRequest && !oversized_) {
            oversized_ = true;
            payload.clear();
            payload.shrink_to_fit();
        }
        // Past the bound each packet goes into the same few bytes, read only to find the message's end.
        const std::size_t at = oversized_ ? 0 : payload.size();
        payload.resize(at + length - packetHeader);
        if (!readExactly(payload.data() + at, length - packetHeader))
            return false;
        const bool last = header[1] & endOfMessage;
        if (drain)
            drain(type, payload, last);
        if (last)
            return true;
    }
}

void PacketStream::sendPacket(std::uint8_t type, const std::uint8_t* data, std::size_t size, bool last)
{
    ByteWriter packet;
    packet.bytes.reserve(packetHeader + size);
    packet.u8(type);
    packet.u8(last ? endOfMessage : 0x00);
    packet.u16be(static_cast<std::uint16_t>(packetHeader + size));
    packet.u16be(spid_);
    packet.u8(packetId_++);
    packet.u8(0);
    packet.raw(data, size);
    if (channel_)
        channel_->send(packet.bytes.data(), packet.size());
    else
        sendRaw(packet.bytes.data(), packet.size());
}

void PacketStream::sendFull(Bytes& pending, std::size_t keep)
{
    const std::size_t room = packetSize_ - packetHeader;
    std::size_t at = 0;
    while (pending.size() - at > room + keep) {
        sendPacket(packet::reply, pending.data() + at, room, false);
        at += room;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
}

void PacketStream::sendLast(Bytes& pending)
{
    sendFull(pending);
    sendPacket(packet::reply, pending.data(), pending.size(), true);
    pending.clear();
    packetId_ = 1;
}

void PacketStream::sendMessage(std::uint8_t type, const Bytes& payload)
{
    const std::size_t room = packetSize_ - packetHeader;
    std::size_t at = 0;
    while (payload.size() - at > room) {
        sendPacket(type, payload.data() + at, room, false);
        at += room;
    }
    sendPacket(type, payload.data() + at, payload.size() - at, true);
    packetId_ = 1;
}

} // namespace standin
