// test-realm: the tests' Kerberos realm, by hand. Starts it with the principal operator@STANDIN.TEST
// (and a ticket for it) and the service MSSQLSvc/localhost:PORT for a free PORT, prints what a shell
// and the stand-in need, and keeps the realm until SIGTERM or SIGINT, then removes it.
//
//   test-realm            prints KRB5_CONFIG=..., KRB5CCNAME=..., port=..., keytab=..., principal=...,
//                         then "ready"

#include "devtools/KerberosRealm.h"
#include "devtools/Loopback.h"

#include <csignal>
#include <iostream>

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        devtools::KerberosRealm realm;
        const std::string user = std::string("operator@") + devtools::KerberosRealm::name;
        realm.addPrincipal(user);
        realm.getTicket(user);
        const int port = devtools::freeLoopbackPort();
        const std::string keytab =
            realm.addPrincipal("MSSQLSvc/" + devtools::spnHostOf("localhost") + ":" + std::to_string(port));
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
