// Helpers of the shell's tests and benchmarks: child processes that end with the test, temporary
// folders, and the arguments for the one Qt application object of a test process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing::shell {

// Starts `args` (searched on PATH) with `env` added to the environment; the child gets SIGTERM
// when the test process ends. Its standard error goes to /dev/null when `quiet`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool quiet = false);

// Whether a tool is on PATH.
bool installed(const char* tool);

// A tray host (trayer, a strip 24 pixels thick at the right or lower end of `edge`: "top",
// "bottom", "left" or "right") on `display`; -1 when trayer is not installed. It takes the tray's
// selection a moment later.
pid_t spawnTrayHost(const std::string& display, const std::string& edge = "top");
// Ends a child started here and waits for it; nothing for -1.
void stopChild(pid_t child);
// Ends a program as the desktop's logout would (TERM) and reaps it; its exit code, -1 when it did
// not exit by itself or had to be killed after 20 seconds.
int quitAsLogoutDoes(pid_t pid);

// Moves the calling thread (and every process and thread it starts later) into a network of its
// own with only its loopback up, so that ports taken by tests running in parallel cannot meet.
// Needs root; false with the reason in `why` otherwise.
bool ownNetwork(std::string& why);

// A folder under /tmp, removed with everything in it when the object goes.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

// argc and argv for a QCoreApplication or QApplication that lives as long as the process.
int& applicationArgc();
char** applicationArgv();

}  // namespace testing::shell
