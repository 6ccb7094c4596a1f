// The bytes of a result column's type and value, for what the clients hide: pytds keeps only the
// microseconds of a datetime2(7), and neither client shows the length byte of a decimal, the order
// of a money's halves or the code page of a varchar. Each case is one column named c and one row.

#include "devtools/Loopback.h"
#include "tests/standin/RawTds.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace standintest;
using testsupport::StandIn;
using testsupport::StandInOptions;

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes)
        out += std::string{digits[b >> 4], digits[b & 0x0F], ' '};
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

struct Case {
    const char* batch;
    const char* typeInfo;  // TYPE_INFO of COLMETADATA ([MS-TDS] 2.2.5.6)
    const char* value;     // the column's value in the ROW ([MS-TDS] 2.2.7.19)
};

const Case cases[] = {
    // datetime2(7): 100 ns units of the day in five bytes, then days from 0001-01-01 in three.
    {"SELECT CAST('2025-03-20 13:45:30.1234567' AS datetime2(7)) AS c", "2A 07", "08 87 0F 41 52 73 01 48 0B"},
    // datetime: days from 1900-01-01, then 1/300 s of the day (.123 is 37 of them).
    {"SELECT CAST('2025-03-20 13:45:30.123' AS datetime) AS c", "6F 08", "08 A6 B2 00 00 1D BB E2 00"},
    // decimal(10,2): nine bytes, precision, scale; a sign byte (0: negative) and 1235 in eight.
    {"SELECT CAST(-12.345 AS decimal(10,2)) AS c", "6A 09 0A 02", "09 00 D3 04 00 00 00 00 00 00"},
    {"SELECT CAST(NULL AS decimal(5,2)) AS c", "6A 05 05 02", "00"},
    // money: ten-thousandths, the high four bytes first.
    {"SELECT CAST(-1 AS money) AS c", "6E 08", "08 FF FF FF FF F0 D8 FF FF"},
    // varchar: its collation, and its text in the collation's code page (1252).
    {"SELECT CAST(CHAR(233) AS varchar(3)) AS c", "A7 03 00 09 04 D0 00 34", "01 00 E9"},
};

TEST(ColumnTypes, TheBytesOfEachTypeAndValueAsSqlServerSendsThem)
{
    StandInOptions options;
    options.encryption = "off";
    StandIn server(options);
    const int socket = devtools::connectToLoopback(server.port());
    ASSERT_GE(socket, 0);
    ASSERT_TRUE(logInWithoutEncryption(socket, server.user(), server.password()));
    const timeval patience{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        ASSERT_TRUE(sendAll(socket, packet(0x01, sqlBatch(c.batch))));
        const std::string reply = readMessage(socket);
        // COLMETADATA, one column, its user type and flags; TYPE_INFO; the name "c"; ROW; DONE.
        const std::string nameAndRow{"\x01\x63\x00\xD1", 4};
        const std::size_t name = reply.find(nameAndRow);
        ASSERT_TRUE(reply.size() > 9 + doneLength && reply[0] == '\x81' && name != std::string::npos) << hex(reply);
        EXPECT_EQ(hex(reply.substr(9, name - 9)), c.typeInfo);
        const std::size_t value = name + nameAndRow.size();
        EXPECT_EQ(hex(reply.substr(value, reply.size() - doneLength - value)), c.value);
    }
    close(socket);
}

} // namespace
