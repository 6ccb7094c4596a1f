#include "app/SessionBus.h"

#ifndef _WIN32
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#endif

namespace app {

void keepTheToolkitFromStartingASessionBus()
{
#ifndef _WIN32
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // The bus of a systemd user session, which the library finds without the variable.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        struct stat status {};
        if (stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/changeyeartoval/no-session-bus", 1);
#endif
}

} // namespace app
