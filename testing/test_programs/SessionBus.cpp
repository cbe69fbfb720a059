// Linked into every test program. Where no session bus is named, libdbus starts one for the X
// display by forking this threaded process to run dbus-launch; under the sanitizers that child can
// spin for ever on a lock another thread held at the fork, and the test hangs. A test that needs a
// bus starts its own and names it; any other is given an address where nothing answers, at once.
#include <cstdlib>

namespace {

struct NoLaunchedBus {
    NoLaunchedBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbenvaile-tests-start-their-own-bus", 0); }
} noLaunchedBus;

}  // namespace
