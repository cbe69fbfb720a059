// A program whose worker thread overflows its stack, for the crash-record tests: installs the crash
// handlers in the folder it is given, then recurses without end on one of the kit's executors.
#include <unistd.h>

#include <cstdio>

#include "KTWelkorCrashes/platform/CrashRecords.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace {

// Never false; read at each level, so the compiler cannot prove the recursion endless.
volatile bool goDeeper = true;

[[gnu::noinline]] int deeper(int level) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(level);
    if (!goDeeper) return frame[0];
    return deeper(level + 1) + frame[0];  // used after the call: no tail call to loop instead
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (!KTWelkorCrashes::platform::installCrashHandlers(argv[1], "2.0", "200")) return 3;
    dispatch::SerialExecutor worker(dispatch::QueueName{"probe", "probe-worker"});
    worker.post([] { std::printf("%d\n", deeper(0)); });
    ::sleep(60);
    return 4;
}
