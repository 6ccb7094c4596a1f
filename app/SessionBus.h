#pragma once

namespace app {

// Where the user has no session bus (no desktop session: a remote X display, su, a service
// account), the toolkit's D-Bus library would start one of its own through dbus-launch, and that
// bus and its launcher outlive the tool. The tool needs no bus of its own making, so before the
// toolkit starts it names one that is not there: every connection then fails at once, quietly.
// A session bus that exists is used as before. Does nothing on Windows.
void keepTheToolkitFromStartingASessionBus();

} // namespace app
