#include "tests/support/KerberizedStandIn.h"

#include "devtools/Loopback.h"

#include <stdexcept>

namespace testsupport {

std::unique_ptr<StandIn> startKerberizedStandIn(devtools::KerberosRealm& realm, const std::string& server,
                                                const std::vector<std::string>& accepted, StandInOptions options)
{
    for (int attempt = 0;; ++attempt) {
        StandInOptions these = options;
        these.port = devtools::freeLoopbackPort();
        const std::string service = "MSSQLSvc/" + devtools::spnHostOf(server) + ":" + std::to_string(these.port);
        these.arguments.insert(these.arguments.end(), {"--keytab", realm.addPrincipal(service)});
        for (const auto& principal : accepted)
            these.arguments.insert(these.arguments.end(), {"--accept", principal});
        const auto environment = realm.environment();
        these.environment.insert(these.environment.end(), environment.begin(), environment.end());
        try {
            return std::make_unique<StandIn>(std::move(these));
        } catch (const std::runtime_error&) {
            if (attempt >= 4)
                throw;  // the port was taken between the choice and the start, five times
        }
    }
}

} // namespace testsupport
