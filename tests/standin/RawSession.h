#pragma once

// A session with the stand-in spoken in raw TDS (RawTds.h): logged in without encryption, each
// request's answer read as the bytes of one message.

#include "devtools/Loopback.h"
#include "tests/standin/RawTds.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <sys/time.h>
#include <unistd.h>

namespace standintest {

class RawSession {
public:
    explicit RawSession(const testsupport::StandIn& server) : socket_(devtools::connectToLoopback(server.port()))
    {
        if (socket_ < 0 || !logInWithoutEncryption(socket_, server.user(), server.password()))
            throw std::runtime_error("cannot log in to the stand-in");
        // A message that never comes fails the test instead of holding it.
        const timeval patience{10, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~RawSession() { close(socket_); }
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;

    void send(const std::string& bytes) { ASSERT_TRUE(sendAll(socket_, bytes)); }
    std::string batch(const std::string& text)
    {
        send(packet(0x01, sqlBatch(text)));
        return readMessage(socket_);
    }
    std::string nextMessage() { return readMessage(socket_); }

private:
    int socket_;
};

inline testsupport::StandInOptions withoutEncryption()
{
    testsupport::StandInOptions options;
    options.encryption = "off";
    return options;
}

} // namespace standintest
