#pragma once

#include <string>
#include <vector>

namespace devtools {

// A Kerberos realm of a test's or the demo's own: MIT's KDC on a free loopback port, its database,
// configuration, keytabs and ticket cache in a temporary folder, nothing of the system changed.
// Clients find it through environment() (KRB5_CONFIG, KRB5CCNAME); the folder and the KDC go on
// destruction.
class KerberosRealm {
public:
    KerberosRealm();
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    static constexpr const char* name = "STANDIN.TEST";
    // Whether the KDC's programs are installed (Debian's krb5-kdc, krb5-admin-server, krb5-user).
    static bool available();

    // A principal with a random key ("user" becomes "user@STANDIN.TEST"), its key in a keytab of
    // its own; returns the keytab's path.
    std::string addPrincipal(const std::string& principal);
    // A ticket for a principal made by addPrincipal, in the realm's ticket cache.
    void getTicket(const std::string& principal);
    void dropTickets();

    // NAME=VALUE entries that lead Kerberos clients and services to this realm and its ticket cache.
    std::vector<std::string> environment() const;
    // Sets those in this process, for the drivers that run inside it.
    void exportEnvironment() const;

    const std::string& folder() const { return folder_; }

private:
    void run(const std::vector<std::string>& command) const;
    std::string keytabOf(const std::string& principal) const;
    void startKdc();

    std::string folder_;
    long kdcPid_ = -1;
};

// The host name the FreeTDS driver puts in the service name MSSQLSvc/HOST:PORT when told to connect
// to `server`: the name itself, or its canonical name when that has a dot and the name has none.
std::string spnHostOf(const std::string& server);

} // namespace devtools
