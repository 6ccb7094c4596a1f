// test-realm: the tests' Kerberos realm, by hand. Starts it with the principal operator@STANDIN.TEST
// (and a ticket for it) and the service MSSQLSvc/localhost:PORT for a free PORT, prints what a shell
// and the stand-in need, and keeps the realm until SIGTERM or SIGINT, then removes it.
//
//   test-realm            prints KRB5_CONFIG=..., KRB5CCNAME=..., port=..., keytab=..., principal=...,
//                         then "ready"

#include "tests/support/Kerberos.h"

#include <csignal>
#include <iostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int freePort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

} // namespace

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        testsupport::KerberosRealm realm;
        const std::string user = std::string("operator@") + testsupport::KerberosRealm::name;
        realm.addPrincipal(user);
        realm.getTicket(user);
        const int port = freePort();
        const std::string keytab =
            realm.addPrincipal("MSSQLSvc/" + testsupport::spnHostOf("localhost") + ":" + std::to_string(port));
        for (const auto& entry : realm.environment())
            std::cout << entry << "\n";
        std::cout << "port=" << port << "\nkeytab=" << keytab << "\nprincipal=" << user << "\nready" << std::endl;
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& failure) {
        std::cerr << "test-realm: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
