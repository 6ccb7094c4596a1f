// An attention as the bytes show it: the request it cuts short ends with a last DONE of its own,
// and the acknowledgement (a DONE with the attention bit) comes as a message of its own. Clients
// such as tedious read the first message after their attention as the end of the request and wait
// for the acknowledgement in the next; FreeTDS reads on until the acknowledgement, wherever it is.

#include "tests/standin/RawSession.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace standintest;
using testsupport::StandIn;

constexpr int doneMore = 0x0001, doneError = 0x0002, doneAttention = 0x0020;
const std::string attention = packet(0x06, "");
const std::string acknowledgement{"\xFD\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", doneLength};

TEST(Attention, TheCancelledRequestEndsAndTheAcknowledgementFollowsAsAMessageOfItsOwn)
{
    StandIn server(withoutEncryption());
    server.createDatabase("Toval1390", "CREATE TABLE t(a INTEGER NOT NULL); INSERT INTO t VALUES(1);");
    RawSession holder(server);
    ASSERT_EQ(lastDoneStatus(holder.batch("USE Toval1390; BEGIN TRAN; UPDATE t SET a = 2")) & doneError, 0);

    RawSession waiter(server);
    ASSERT_EQ(lastDoneStatus(waiter.batch("USE Toval1390")) & doneError, 0);
    struct Case {
        std::string request;  // its last statement waits for the holder's lock
        const char* note;
    };
    const Case cases[] = {
        {packet(0x01, sqlBatch("SELECT COUNT(*) FROM t")), "a statement that waits from the start"},
        {packet(0x01, sqlBatch("SELECT 7; UPDATE t SET a = 3")), "a statement that waits after one that answered"},
        {packet(0x03, rpcRequest(callByNumber(10) + nvarcharParameter("", "SELECT 7; SELECT COUNT(*) FROM t WHERE a > @p") +
                                 nvarcharParameter("", "@p int") + intParameter("@p", 0))),
         "a statement of sp_executesql"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        waiter.send(c.request);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        waiter.send(attention);
        const std::string end = waiter.nextMessage();
        const int status = lastDoneStatus(end);
        ASSERT_GE(status, 0) << "the cancelled request's answer does not end with a DONE";
        EXPECT_EQ(status & (doneMore | doneAttention), 0) << "status " << status;
        EXPECT_NE(status & doneError, 0) << "status " << status;
        EXPECT_EQ(waiter.nextMessage(), acknowledgement);
        const std::string next = waiter.batch("SELECT 42");
        EXPECT_EQ(lastDoneStatus(next) & (doneMore | doneError | doneAttention), 0);
        EXPECT_NE(next.find(std::string("\x2A\x00\x00\x00", 4)), std::string::npos) << "no 42 in the answer";
    }
    ASSERT_EQ(lastDoneStatus(holder.batch("ROLLBACK")) & doneError, 0);
    EXPECT_EQ(server.queryFile("Toval1390", "SELECT a FROM t"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(Attention, OneThatComesAfterTheAnswerIsAcknowledgedAlone)
{
    StandIn server(withoutEncryption());
    RawSession session(server);
    EXPECT_EQ(lastDoneStatus(session.batch("SELECT 1")) & doneError, 0);
    session.send(attention);
    EXPECT_EQ(session.nextMessage(), acknowledgement);
    EXPECT_EQ(lastDoneStatus(session.batch("SELECT 1")) & (doneMore | doneError | doneAttention), 0);
}

} // namespace
