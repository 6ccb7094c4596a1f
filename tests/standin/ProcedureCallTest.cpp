// Remote procedure calls as the bytes show them: sp_executesql and the prepared statements called
// by number and by name, the tokens that end a call (the return status, an output parameter's
// RETURNVALUE, DONEPROC), and requests whose bytes break the call's form, each answered with an
// error while the session goes on.

#include "tests/standin/RawSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace standintest;
using testsupport::StandIn;

constexpr std::uint8_t doneProcToken = 0xFE;
constexpr int doneMore = 0x0001, doneError = 0x0002;
const std::string returnStatusZero{"\x79\x00\x00\x00\x00", 5};

// The token that ends the message and its status; -1 for a message that ends otherwise.
int lastDoneProcStatus(const std::string& message)
{
    if (message.size() < doneLength || static_cast<std::uint8_t>(message[message.size() - doneLength]) != doneProcToken)
        return -1;
    const std::size_t at = message.size() - doneLength + 1;
    return static_cast<std::uint8_t>(message[at]) | static_cast<std::uint8_t>(message[at + 1]) << 8;
}

// The bytes before the last DONEPROC.
std::string beforeLastDone(const std::string& message, std::size_t length)
{
    return message.size() < doneLength + length ? std::string() : message.substr(message.size() - doneLength - length, length);
}

std::string executeSql(const std::string& call)
{
    return rpcRequest(call + nvarcharParameter("", "SELECT @p + 1") + nvarcharParameter("", "@p int") +
                      intParameter("@p", 41));
}

std::string manyParameters(int count)
{
    std::string parameters;
    for (int i = 0; i < count; ++i)
        parameters += intParameter("", i);
    return parameters;
}

class ProcedureCalls : public ::testing::Test {
protected:
    ProcedureCalls() : server_(withoutEncryption()), session_(server_) {}

    std::string call(const std::string& request)
    {
        session_.send(packet(0x03, request));
        return session_.nextMessage();
    }
    // The session still answers a batch.
    void expectSessionGoesOn()
    {
        const std::string answer = session_.batch("SELECT 1");
        EXPECT_EQ(lastDoneStatus(answer) & doneError, 0);
        EXPECT_NE(answer.find('\xD1'), std::string::npos) << "no row";
    }

    StandIn server_;
    RawSession session_;
};

TEST_F(ProcedureCalls, SpExecuteSqlByNumberByNameAndInABatchAnswerAlike)
{
    const std::string byNumber = call(executeSql(callByNumber(10)));
    EXPECT_EQ(lastDoneProcStatus(byNumber), 0);
    EXPECT_EQ(beforeLastDone(byNumber, returnStatusZero.size()), returnStatusZero);
    // The SELECT's DONEINPROC, marked more, then the return status.
    EXPECT_NE(byNumber.find(std::string{"\xFF\x11\x00\xC1\x00", 5}), std::string::npos);
    // The row: 42 as an int.
    EXPECT_NE(byNumber.find(std::string{"\xD1\x04\x2A\x00\x00\x00", 6}), std::string::npos);
    EXPECT_EQ(call(executeSql(callByName("sp_executesql"))), byNumber);
    EXPECT_EQ(call(executeSql(callByName("master.sys.sp_executesql"))), byNumber);
    // EXEC in a batch answers with the same tokens.
    EXPECT_EQ(session_.batch("EXEC sp_executesql N'SELECT @p + 1', N'@p int', @p = 41"), byNumber);
}

TEST_F(ProcedureCalls, PreparedStatementsByNumberAndByName)
{
    const std::string prepare = callByNumber(11) + intParameter("@handle", std::nullopt, byReference) +
                                nvarcharParameter("", "@p int") + nvarcharParameter("", "SELECT @p + 1");
    const std::string prepared = call(rpcRequest(prepare));
    EXPECT_EQ(lastDoneProcStatus(prepared), 0);
    // The handle comes back as the first parameter's RETURNVALUE: 1, the session's first.
    const std::string handle = "\xAC" + littleEndian(0, 2) + static_cast<char>(7) + utf16("@handle") +
                               std::string{"\x01\x00\x00\x00\x00\x01\x00\x26\x04\x04\x01\x00\x00\x00", 14};
    EXPECT_EQ(beforeLastDone(prepared, returnStatusZero.size() + handle.size()), returnStatusZero + handle);

    for (const std::string& execute : {callByNumber(12), callByName("sp_execute")}) {
        const std::string answer = call(rpcRequest(execute + intParameter("", 1) + intParameter("", 41)));
        EXPECT_EQ(lastDoneProcStatus(answer), 0);
        EXPECT_NE(answer.find(std::string{"\xD1\x04\x2A\x00", 4}), std::string::npos);
    }
    EXPECT_EQ(lastDoneProcStatus(call(rpcRequest(callByNumber(15) + intParameter("", 1)))), 0);
    const std::string gone = call(rpcRequest(callByNumber(12) + intParameter("", 1) + intParameter("", 41)));
    EXPECT_EQ(lastDoneProcStatus(gone), doneError);
    EXPECT_TRUE(saysText(gone, "Could not find prepared statement with handle 1."));

    // sp_prepexec prepares and runs at once; its handle is the session's next.
    const std::string prepExec = call(rpcRequest(callByNumber(13) + intParameter("@handle", std::nullopt, byReference) +
                                                 nvarcharParameter("", "@p int") + nvarcharParameter("", "SELECT @p + 1") +
                                                 intParameter("", 1)));
    EXPECT_EQ(lastDoneProcStatus(prepExec), 0);
    EXPECT_NE(prepExec.find(std::string{"\xD1\x04\x02\x00", 4}), std::string::npos);
    EXPECT_NE(prepExec.find(std::string{"\x26\x04\x04\x02\x00\x00\x00", 7}), std::string::npos);
}

TEST_F(ProcedureCalls, AnOutputParameterComesBackAfterTheReturnStatus)
{
    const std::string answer =
        call(rpcRequest(callByNumber(10) + nvarcharParameter("", "SET @o = @p * 2") +
                        nvarcharParameter("", "@p int, @o int OUTPUT") + intParameter("@p", 21) +
                        intParameter("@o", std::nullopt, byReference)));
    const std::string output = "\xAC" + littleEndian(3, 2) + static_cast<char>(2) + utf16("@o") +
                               std::string{"\x01\x00\x00\x00\x00\x01\x00\x26\x04\x04\x2A\x00\x00\x00", 14};
    EXPECT_EQ(beforeLastDone(answer, returnStatusZero.size() + output.size()), returnStatusZero + output);
    EXPECT_EQ(lastDoneProcStatus(answer), 0);
}

TEST_F(ProcedureCalls, CallsOfOneRequestEachEndWithTheirDoneProc)
{
    const std::string answer = call(rpcRequest(executeSql(callByNumber(10)).substr(22) + "\xFF" +
                                               executeSql(callByName("sp_executesql")).substr(22)));
    const auto first = answer.find(std::string{"\xFE\x01\x00\xE0\x00", 5});
    ASSERT_NE(first, std::string::npos) << "the first call's DONEPROC is not marked more";
    EXPECT_EQ(lastDoneProcStatus(answer), 0);
    EXPECT_NE(answer.find('\xD1', first), std::string::npos) << "the second call has no row";
}

TEST_F(ProcedureCalls, ErrorsAsSqlServerGivesThem)
{
    struct Case {
        std::string request;
        std::string text;
    };
    const std::string rpcStream =
        "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect.";
    const Case cases[] = {
        {rpcRequest(callByNumber(10) + nvarcharParameter("", "SELECT @p") + nvarcharParameter("", "@p int")),
         "The parameterized query '(@p int)SELECT @p' expects the parameter '@p', which was not supplied."},
        {rpcRequest(callByNumber(2) + intParameter("", 1)), "Could not find stored procedure 'sp_cursoropen'."},
        {rpcRequest(callByName("no_such_procedure")), "Could not find stored procedure 'no_such_procedure'."},
        {rpcRequest(callByNumber(10) + parameterHead("@x", 0) + "\x99"),
         rpcStream + " Parameter 1 (\"@x\"): Data type 0x99 is unknown."},
        {rpcRequest(callByNumber(10) + parameterHead("@x", 0) + "\x26\x03\x03\x01\x02\x03"),
         rpcStream + " Parameter 1 (\"@x\"): Data type 0x26 has an invalid data length or metadata length."},
        // The request ends inside the value.
        {rpcRequest(callByNumber(10) + nvarcharParameter("@s", "SELECT 1").substr(0, 20)),
         rpcStream + " Parameter 1 (\"@s\"): Data type 0xE7 has an invalid data length or metadata length."},
        {rpcRequest(littleEndian(40, 2) + utf16("sp_")), rpcStream + " The RPC name is invalid."},
        {rpcRequest(callByNumber(10) + nvarcharParameter("", "SELECT 1") + manyParameters(2100)),
         rpcStream + " Too many parameters were provided in this RPC request. The maximum is 2100."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string answer = call(c.request);
        EXPECT_TRUE(saysText(answer, c.text));
        // A call that ran ends with DONEPROC, a request that broke off with DONE; both in error.
        EXPECT_TRUE(lastDoneProcStatus(answer) == doneError || lastDoneStatus(answer) == doneError);
        expectSessionGoesOn();
    }
}

} // namespace
