#pragma once

// Ports of the loopback address (127.0.0.1), the only address the tests and the demo use.

namespace devtools {

// A loopback port that was free a moment ago and that nothing listens on now. Throws
// std::runtime_error when the system gives none.
int freeLoopbackPort();

#ifndef _WIN32
// A socket connected to the port on loopback, or -1 when nothing accepts there.
int connectToLoopback(int port);
#endif

} // namespace devtools
