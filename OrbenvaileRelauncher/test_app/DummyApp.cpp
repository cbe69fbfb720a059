// A stand-in for the application in the relauncher's tests: it writes the relaunch marker at
// start like the application and removes it at a clean quit (SIGTERM or SIGINT). SIGKILL plays
// a crash. It quits cleanly by itself after two minutes, so that none outlives a broken test.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Orbenvaile/RelaunchMarker.hpp"

int main() {
    sigset_t quit;
    ::sigemptyset(&quit);
    ::sigaddset(&quit, SIGTERM);
    ::sigaddset(&quit, SIGINT);
    ::sigprocmask(SIG_BLOCK, &quit, nullptr);

    const auto marker = Orbenvaile::RelaunchMarker::standard();
    const pid_t pid = ::getpid();
    marker.write(ORBENVAILE_BUNDLE_ID, pid);

    const timespec limit{120, 0};
    while (::sigtimedwait(&quit, nullptr, &limit) < 0 && errno == EINTR) {
    }
    marker.remove(ORBENVAILE_BUNDLE_ID, pid);
    return 0;
}
