#pragma once

#include "devtools/KerberosRealm.h"
#include "tests/support/StandIn.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A stand-in that takes integrated logins of the realm: its service principal is
// MSSQLSvc/HOST:PORT for `server` (as the driver will ask for it), and it lets in the principals
// `accepted` (full names, "user@STANDIN.TEST").
std::unique_ptr<StandIn> startKerberizedStandIn(devtools::KerberosRealm& realm, const std::string& server,
                                                const std::vector<std::string>& accepted,
                                                StandInOptions options = {});

} // namespace testsupport
