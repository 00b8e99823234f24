#pragma once

#include <chrono>
#include <string>

namespace zam {

// What a D-Bus bus said to a probe: its daemon answered the first authentication line
// (alive, whatever it answered); it took the connection and said nothing in time (a daemon
// that is stopped, or something else on its socket); nobody took the connection; the
// address names no transport the probe can reach (Qt's library may still); or the probe was
// cancelled.
enum class TBusAnswer { Answered, Silent, Unreachable, Unknown, Cancelled };

// Asks the bus at AAddress (a D-Bus address, its entries separated by ';'; unix:path= and
// unix:abstract= are probed, any other transport is Unknown) whether it answers: connects
// without blocking and sends the first line of the EXTERNAL authentication, then waits up to
// ATimeout for any answer, or until ACancelFd (a descriptor, or -1) becomes readable. As the
// D-Bus library does, the entries are tried in order and the first that takes the connection
// (or cannot be probed) gives the answer; Unreachable when none does. Any thread; blocks only
// the caller.
TBusAnswer ProbeBus(const std::string& AAddress, std::chrono::milliseconds ATimeout, int ACancelFd);

// The address of the session bus as the D-Bus library finds it: DBUS_SESSION_BUS_ADDRESS,
// else the socket "bus" in XDG_RUNTIME_DIR when it is there; empty when neither is (the
// library then starts a bus for the X display, if it can). Reads the environment: call it
// where nothing changes the environment at the same time.
std::string SessionBusAddress();

// Qt's accessibility bridge on a desktop platform (xcb, wayland) connects to the session bus
// as the first window is made, on the UI thread, and waits without end for a bus that takes
// the connection and never answers. For such a platform (APlatform, Qt's platform name) this
// asks the bus first, for up to a second; a bus that stays silent is replaced for the whole
// process by an address nobody can connect to, with a warning on standard error, so that Qt
// and the launcher entry do without it. A bus that answers, or none, is left alone; on any
// other platform nothing is asked. Call on the UI thread before the first window is made.
// Nothing to do on Windows.
void KeepOffSilentSessionBus(const std::string& APlatform);

}  // namespace zam
