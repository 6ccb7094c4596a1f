#pragma once

// This machine as a test of server names sees it: a loopback address of the test's own stands for
// it (CHANGEYEAR_LOCAL_ADDRESS), with a default instance on port 1433 and the named instance
// SQLEXPRESS, which the SQL Server Browser on that address names; one login for both.

#include "tests/support/Environment.h"
#include "tests/support/StandIn.h"

#include <memory>
#include <random>
#include <string>

namespace testsupport {

// A form of server name an operator or an administrator types ("ADDRESS" stands for the test's
// address, "PORT" for the named instance's port), and whether it means the named instance.
struct ServerNameForm {
    const char* typed;
    bool named;
};

inline constexpr ServerNameForm serverNameForms[] = {
    {".", false},
    {"(local)", false},
    {"localhost", false},
    {"ADDRESS", false},
    {"ADDRESS,1433", false},
    {"tcp:ADDRESS,1433", false},
    {"tcp:ADDRESS,PORT", true},
    {"ADDRESS\\SQLEXPRESS", true},
    {".\\SQLEXPRESS", true},
    {"(local)\\SQLEXPRESS", true},
    {"localhost\\sqlexpress", true},
};

struct LocalInstances {
    LocalInstances()
    {
        StandInOptions options;
        options.arguments = {"--browser", ownLoopbackAddress(), "--instance", "SQLEXPRESS"};
        options.user = "operator";
        options.password = "p" + std::to_string(std::random_device{}());
        namedInstance = std::make_unique<StandIn>(options);
        address = namedInstance->address();
        options.arguments = {"--address", address};
        options.port = 1433;
        defaultInstance = std::make_unique<StandIn>(options);
        setEnvironment("CHANGEYEAR_LOCAL_ADDRESS", address);
    }
    ~LocalInstances() { unsetEnvironment("CHANGEYEAR_LOCAL_ADDRESS"); }
    LocalInstances(const LocalInstances&) = delete;
    LocalInstances& operator=(const LocalInstances&) = delete;

    // For CHANGEYEAR_ODBC: the driver and the login, no server and no port, so that the name
    // alone leads the driver.
    std::string odbcSetting() const
    {
        return "Driver=FreeTDS;UID=" + namedInstance->user() + ";PWD=" + namedInstance->password() +
               ";TDS_Version=7.4";
    }

    // The form with this test's address and the named instance's port in it.
    std::string name(std::string typed) const
    {
        replace(typed, "ADDRESS", address);
        replace(typed, "PORT", std::to_string(namedInstance->port()));
        return typed;
    }
    StandIn& meant(const ServerNameForm& form) const { return form.named ? *namedInstance : *defaultInstance; }
    StandIn& other(const ServerNameForm& form) const { return form.named ? *defaultInstance : *namedInstance; }

    std::unique_ptr<StandIn> namedInstance;
    std::unique_ptr<StandIn> defaultInstance;
    std::string address;

private:
    static void replace(std::string& text, const std::string& what, const std::string& with)
    {
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    }
};

} // namespace testsupport
