#pragma once

// TDS spoken by hand, for the tests that must see the bytes a client's library hides: packets,
// whole messages, a SQL login, a batch, a remote procedure call, and the tokens that end a reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>

namespace standintest {

// One TDS packet, the last of its message.
inline std::string packet(std::uint8_t type, const std::string& payload)
{
    const std::size_t length = payload.size() + 8;
    std::string bytes{static_cast<char>(type), 0x01, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                      0, 0, 1, 0};
    return bytes + payload;
}

// A whole message from the server (its packets' payloads), or what came before it stopped.
inline std::string readMessage(int socket)
{
    std::string message;
    for (;;) {
        char header[8];
        std::size_t got = 0;
        while (got < sizeof header) {
            const ssize_t n = recv(socket, header + got, sizeof header - got, 0);
            if (n <= 0)
                return message;
            got += static_cast<std::size_t>(n);
        }
        std::string payload(((static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3])) - 8, '\0');
        for (got = 0; got < payload.size();) {
            const ssize_t n = recv(socket, payload.data() + got, payload.size() - got, 0);
            if (n <= 0)
                return message;
            got += static_cast<std::size_t>(n);
        }
        message += payload;
        if (header[1] & 0x01)
            return message;
    }
}

// LOGIN7 of a SQL login (TDS 7.4), with every field but the user and password empty.
inline std::string sqlLogin(const std::string& user, const std::string& password)
{
    constexpr std::size_t fixedPart = 94;
    const auto utf16 = [](const std::string& ascii, bool scramble) {
        std::string bytes;
        for (const char c : ascii)
            for (unsigned char b : {static_cast<unsigned char>(c), static_cast<unsigned char>(0)})
                bytes += static_cast<char>(scramble ? ((b << 4 | b >> 4) & 0xFF) ^ 0xA5 : b);
        return bytes;
    };
    std::string login(fixedPart, '\0');
    const auto put16 = [&](std::size_t at, std::size_t value) {
        login[at] = static_cast<char>(value & 0xFF);
        login[at + 1] = static_cast<char>(value >> 8);
    };
    for (std::size_t field = 36; field < 90; field += 4)
        put16(field, fixedPart);
    put16(72, 0);  // the client id, no field
    put16(74, 0);
    put16(40, fixedPart);
    put16(42, user.size());
    put16(44, fixedPart + 2 * user.size());
    put16(46, password.size());
    login += utf16(user, false) + utf16(password, true);
    put16(0, login.size());
    put16(4, 0x0004);  // TDS 7.4, 0x74000004 little-endian
    put16(6, 0x7400);
    put16(8, 4096);
    return login;
}

// A SQL batch's payload: ALL_HEADERS with the transaction descriptor of autocommit, then the text
// (ASCII) in UTF-16.
inline std::string sqlBatch(const std::string& ascii)
{
    std::string bytes{"\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00", 10};
    bytes += std::string(8, '\0');                  // transaction descriptor
    bytes += std::string{"\x01\x00\x00\x00", 4};  // outstanding requests
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

// Little-endian integers and UTF-16 text (ASCII), as requests carry them.
inline std::string littleEndian(std::uint64_t value, std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i, value >>= 8)
        bytes += static_cast<char>(value & 0xFF);
    return bytes;
}

inline std::string utf16(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

// A remote procedure call's payload: the ALL_HEADERS of a batch, then the calls. A call names its
// procedure (by name, or by number: 10 sp_executesql, 11 sp_prepare, 12 sp_execute, 13 sp_prepexec,
// 15 sp_unprepare), then its parameters.
inline std::string rpcRequest(const std::string& calls)
{
    return sqlBatch("").substr(0, 22) + calls;
}

inline std::string callByNumber(std::uint16_t number)
{
    return "\xFF\xFF" + littleEndian(number, 2) + std::string(2, '\0');
}

inline std::string callByName(const std::string& name)
{
    return littleEndian(name.size(), 2) + utf16(name) + std::string(2, '\0');
}

inline constexpr std::uint8_t byReference = 0x01;  // an output parameter

// A parameter's name and status flags, before its type.
inline std::string parameterHead(const std::string& name, std::uint8_t status)
{
    return static_cast<char>(name.size()) + utf16(name) + static_cast<char>(status);
}

inline std::string nvarcharParameter(const std::string& name, const std::string& ascii, std::uint8_t status = 0)
{
    const std::string collation{"\x09\x04\xD0\x00\x34", 5};
    return parameterHead(name, status) + "\xE7" + littleEndian(8000, 2) + collation + littleEndian(ascii.size() * 2, 2) +
           utf16(ascii);
}

// An int; without a value, NULL.
inline std::string intParameter(const std::string& name, std::optional<std::int32_t> value, std::uint8_t status = 0)
{
    return parameterHead(name, status) + "\x26\x04" +
           (value ? "\x04" + littleEndian(static_cast<std::uint32_t>(*value), 4) : std::string(1, '\0'));
}

// Whether a message carries the text (ASCII) in UTF-16, as the server's messages do.
inline bool saysText(const std::string& message, const std::string& ascii)
{
    return message.find(utf16(ascii)) != std::string::npos;
}

inline constexpr std::uint8_t doneToken = 0xFD;
inline constexpr std::size_t doneLength = 13;  // token, status, command, row count (8 bytes)

// The status of the DONE that ends a message, or -1 when the message does not end with one.
inline int lastDoneStatus(const std::string& message)
{
    if (message.size() < doneLength || static_cast<std::uint8_t>(message[message.size() - doneLength]) != doneToken)
        return -1;
    const std::size_t at = message.size() - doneLength + 1;
    return static_cast<std::uint8_t>(message[at]) | static_cast<std::uint8_t>(message[at + 1]) << 8;
}

// Sends the whole of `bytes`; false when the connection broke.
inline bool sendAll(int socket, const std::string& bytes)
{
    return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// PRELOGIN without encryption, then a SQL login; true when the server acknowledged it.
inline bool logInWithoutEncryption(int socket, const std::string& user, const std::string& password)
{
    const std::string prelogin{"\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF"
                               "\x0C\x00\x00\x00\x00\x00\x02",
                               18};
    if (!sendAll(socket, packet(0x12, prelogin)) || readMessage(socket).empty())
        return false;
    if (!sendAll(socket, packet(0x10, sqlLogin(user, password))))
        return false;
    const std::string answer = readMessage(socket);
    const int status = lastDoneStatus(answer);
    return answer.find('\xAD') != std::string::npos && status >= 0 && (status & 0x0002) == 0;
}

} // namespace standintest
