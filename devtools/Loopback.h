#pragma once

// Ports and addresses of loopback (127.0.0.0/8), the only addresses the tests and the demo use.

#include <string>

namespace devtools {

// A loopback port that was free a moment ago and that nothing listens on now. Throws
// std::runtime_error when the system gives none.
int freeLoopbackPort();

// A loopback address other than 127.0.0.1 ("127.0.0.N") on which the ports that a client is never
// told are free now: the SQL Server Browser's (UDP 1434) and the default instance's (TCP 1433).
// Since those ports are fixed, tests that run side by side each take an address of their own; the
// search starts at a place of its own for each process, so two of them rarely meet. Throws
// std::runtime_error when every address is taken.
std::string freeLoopbackAddress();

#ifndef _WIN32
// A socket connected to the port on loopback, or -1 when nothing accepts there.
int connectToLoopback(int port);
#endif

} // namespace devtools
