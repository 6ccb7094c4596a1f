#pragma once

// What the server sends back: the tokens of a reply and their constants, gathered into whole
// packets. A reply is built statement by statement; each statement ends with a DONE token, which
// is marked "more" once another statement follows it.

#include "standin/wire/Wire.h"

#include <cstdint>
#include <string>
#include <utility>

namespace standin {

namespace token {
inline constexpr std::uint8_t returnStatus = 0x79;
inline constexpr std::uint8_t colMetadata = 0x81;
inline constexpr std::uint8_t error = 0xAA;
inline constexpr std::uint8_t info = 0xAB;
inline constexpr std::uint8_t loginAck = 0xAD;
inline constexpr std::uint8_t row = 0xD1;
inline constexpr std::uint8_t envChange = 0xE3;
inline constexpr std::uint8_t sspi = 0xED;
inline constexpr std::uint8_t done = 0xFD;
inline constexpr std::uint8_t doneProc = 0xFE;
inline constexpr std::uint8_t doneInProc = 0xFF;
} // namespace token

namespace doneStatus {
inline constexpr std::uint16_t final = 0x0000;
inline constexpr std::uint16_t more = 0x0001;
inline constexpr std::uint16_t error = 0x0002;
inline constexpr std::uint16_t count = 0x0010;
inline constexpr std::uint16_t attention = 0x0020;
} // namespace doneStatus

// The "current command" of a DONE token.
namespace command {
inline constexpr std::uint16_t none = 0x00;
inline constexpr std::uint16_t select = 0xC1;
inline constexpr std::uint16_t insert = 0xC3;
inline constexpr std::uint16_t remove = 0xC4;
inline constexpr std::uint16_t update = 0xC5;
inline constexpr std::uint16_t execute = 0xE0;
} // namespace command

namespace env {
inline constexpr std::uint8_t database = 1;
inline constexpr std::uint8_t language = 2;
inline constexpr std::uint8_t packetSize = 4;
inline constexpr std::uint8_t collation = 7;
inline constexpr std::uint8_t beginTransaction = 8;
inline constexpr std::uint8_t commitTransaction = 9;
inline constexpr std::uint8_t rollbackTransaction = 10;
} // namespace env

// The lengths of result columns the server sends (their types are tdsType's).
namespace dataType {
inline constexpr std::uint16_t maxLength = 0xFFFF;   // a (MAX) type, sent in chunks
inline constexpr std::uint16_t longestShort = 8000;  // bytes of a value sent whole
inline constexpr std::uint16_t nullShort = 0xFFFF;   // the length of a NULL sent whole
inline constexpr std::uint64_t nullChunked = ~std::uint64_t{0};
} // namespace dataType

// The column flag of a result column that may hold NULL.
inline constexpr std::uint16_t nullableColumn = 0x0001;

inline constexpr const char* serverName = "STANDIN";
// Latin1_General_CI_AS: what the driver uses to decode any 8-bit text.
inline constexpr std::uint8_t collationBytes[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// The levels of the messages the server sends.
namespace severity {
inline constexpr std::uint8_t info = 0;
inline constexpr std::uint8_t syntax = 15;
inline constexpr std::uint8_t user = 16;
inline constexpr std::uint8_t login = 14;
inline constexpr std::uint8_t fatal = 20;
} // namespace severity

class Reply {
public:
    explicit Reply(PacketStream& packets) : packets_(packets) {}

    // Marks the DONE of the statement before as "more".
    void beginStatement();
    // The line of the batch that the messages from now on name: where their statement starts.
    void setLine(std::uint32_t line) { line_ = line; }
    void error(std::uint32_t number, std::uint8_t state, std::uint8_t level, const std::string& text);
    void info(std::uint32_t number, std::uint8_t state, const std::string& text);
    void envChange(std::uint8_t type, const std::string& now, const std::string& before);
    void envChangeBytes(std::uint8_t type, const Bytes& now, const Bytes& before);
    void done(std::uint16_t status, std::uint16_t command, std::uint64_t rows,
              std::uint8_t tokenType = token::done);
    void returnStatus(std::int32_t status);
    // Inside a procedure a statement ends with DONEINPROC; the previous setting is returned.
    bool setInProcedure(bool inProcedure) { return std::exchange(inProcedure_, inProcedure); }
    // A token of the given type with a two-byte length before its body.
    void lengthToken(std::uint8_t tokenType, const Bytes& body);
    bool hasDone() const { return lastDone_ != noDone; }
    bool empty() const { return out_.bytes.empty(); }

    ByteWriter& bytes() { return out_; }
    // Sends what makes whole packets, keeping the latest DONE (a later statement may mark it).
    void flush();
    // Sends whatever is built once it is more than a packet's worth.
    void flushIfLarge();
    // Sends the rest as the reply's last packet.
    void finish();
    // Drops what is built and not yet sent.
    void discard();

private:
    static constexpr std::size_t noDone = SIZE_MAX;
    static constexpr std::size_t flushAt = 256 * 1024;
    void message(std::uint8_t tokenType, std::uint32_t number, std::uint8_t state, std::uint8_t level,
                 const std::string& text);

    PacketStream& packets_;
    ByteWriter out_;
    std::size_t lastDone_ = noDone;  // where the latest DONE token stands in out_
    std::uint32_t line_ = 1;
    bool inProcedure_ = false;
};

// SQL Server sends at most 2047 characters of a message; a longer one is cut to 2044 and "...".
std::string withinMessageLength(const std::string& text);
// The first `units` UTF-16 units of a text, never splitting a surrogate pair; nullopt when it is
// no longer than that.
std::optional<std::string> cutToUnits(const std::string& text, std::size_t units);

} // namespace standin
