// Integrated logins at the stand-in, through the FreeTDS ODBC driver's Kerberos: a realm of the
// test's own, a ticket, and the service principal MSSQLSvc/HOST:PORT the driver asks for.

#include "tests/standin/OdbcClient.h"
#include "tests/support/KerberizedStandIn.h"

#include <gtest/gtest.h>

namespace {

using standintest::OdbcClient;
using standintest::OdbcError;
using devtools::KerberosRealm;
using testsupport::StandIn;
using testsupport::StandInOptions;

const std::string user = std::string("operator@") + KerberosRealm::name;
const std::string stranger = std::string("stranger@") + KerberosRealm::name;
const char* const listingQuery = "SELECT name FROM master.dbo.sysdatabases WHERE name LIKE '%toval%'";

// The driver's attributes for an integrated login: no user name, no password.
std::string integrated(const StandIn& server, const std::string& more = "")
{
    return "Driver={FreeTDS};Server={localhost};Port={" + std::to_string(server.port()) +
           "};TDS_Version={7.4};Trusted_Connection={Yes};" + more;
}

struct Failure {
    std::string text;
    long native = 0;
};

Failure failureOf(const std::string& connectionString)
{
    try {
        OdbcClient client(connectionString);
        client.run(listingQuery);
    } catch (const OdbcError& failure) {
        return {standintest::withoutPrefixes(failure.what()), failure.native};
    }
    return {"(no error)", 0};
}

class IntegratedLogin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!KerberosRealm::available())
            return;
        realm = new KerberosRealm;
        realm->addPrincipal(user);
        realm->addPrincipal(stranger);
        realm->exportEnvironment();
    }
    static void TearDownTestSuite()
    {
        delete realm;
        realm = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(realm, nullptr) << "the KDC's programs are not installed (krb5-kdc, krb5-admin-server, krb5-user)";
        realm->dropTickets();
    }

    static KerberosRealm* realm;
};

KerberosRealm* IntegratedLogin::realm = nullptr;

TEST_F(IntegratedLogin, ATicketOfAnAcceptedPrincipalLogsInWithEveryEncryptionMode)
{
    realm->getTicket(user);
    for (const char* mode : {"off", "on", "forced"}) {
        SCOPED_TRACE(mode);
        StandInOptions options;
        options.encryption = mode;
        auto server = testsupport::startKerberizedStandIn(*realm, "localhost", {user}, options);
        server->createDatabase("Toval1390", "CREATE TABLE t(a);");
        OdbcClient client(integrated(*server));
        const auto listing = client.run(listingQuery);
        ASSERT_EQ(listing.rows.size(), 1u);
        EXPECT_EQ(listing.rows.at(0).at(0), "Toval1390");
    }
}

TEST_F(IntegratedLogin, APrincipalNotAcceptedIsRefusedByName)
{
    realm->getTicket(stranger);
    auto server = testsupport::startKerberizedStandIn(*realm, "localhost", {user});
    const Failure failure = failureOf(integrated(*server));
    EXPECT_EQ(failure.text, "Login failed for user '" + stranger + "'.");
    EXPECT_EQ(failure.native, 18456);
}

TEST_F(IntegratedLogin, WithoutATicketTheDriverCannotLogIn)
{
    auto server = testsupport::startKerberizedStandIn(*realm, "localhost", {user});
    const Failure failure = failureOf(integrated(*server));
    EXPECT_NE(failure.text, "(no error)");
    // A SQL login still works beside the integrated ones.
    EXPECT_NO_THROW(OdbcClient("Driver={FreeTDS};Server={localhost};Port={" + std::to_string(server->port()) +
                               "};TDS_Version={7.4};UID={" + server->user() + "};PWD={" + server->password() + "};"));
}

TEST_F(IntegratedLogin, AServerWithoutAKeytabRefusesIntegratedLogins)
{
    realm->getTicket(user);
    StandInOptions options;
    options.environment = realm->environment();
    StandIn server(options);
    // The realm knows the service, so the driver gets a ticket for it and sends it.
    realm->addPrincipal("MSSQLSvc/" + devtools::spnHostOf("localhost") + ":" + std::to_string(server.port()));
    const Failure failure = failureOf(integrated(server));
    EXPECT_EQ(failure.text,
              "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.");
    EXPECT_EQ(failure.native, 18452);
}

TEST_F(IntegratedLogin, ATicketForAnotherServiceIsRefused)
{
    realm->getTicket(user);
    auto server = testsupport::startKerberizedStandIn(*realm, "localhost", {user});
    // Named by its address, the server is MSSQLSvc/127.0.0.1:PORT to the driver: the realm knows that
    // service, but the server's keytab does not hold its key.
    realm->addPrincipal("MSSQLSvc/127.0.0.1:" + std::to_string(server->port()));
    const Failure failure = failureOf("Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(server->port()) +
                                      "};TDS_Version={7.4};Trusted_Connection={Yes};");
    EXPECT_EQ(failure.native, 18452) << failure.text;
    EXPECT_NE(server->log().find("integrated login refused"), std::string::npos) << server->log();
}

} // namespace
