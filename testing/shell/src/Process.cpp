#include "testing/shell/Process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testing::shell {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool quiet) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (quiet) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool installed(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawnTrayHost(const std::string& display, const std::string& edge) {
    if (!installed("trayer")) return -1;
    return spawn({"trayer", "--edge", edge, "--align", "right", "--widthtype", "request", "--height", "24",
                  "--SetDockType", "true"},
                 {"DISPLAY=" + display});
}

void stopChild(pid_t child) {
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

int quitAsLogoutDoes(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ownNetwork(std::string& why) {
    if (::geteuid() != 0) return (why = "a network of the test's own needs root", false);
    if (::unshare(CLONE_NEWNET) != 0) return (why = "no network namespace of the test's own", false);
    if (std::system("ip link set lo up") != 0) return (why = "the loopback of the test's network did not come up (ip from iproute2)", false);
    return true;
}

TempFolder::TempFolder() {
    char name[] = "/tmp/orbenvaile-test-XXXXXX";
    if (::mkdtemp(name)) path = name;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (path.empty()) return;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
}

namespace {
char programName[] = "orbenvaile-test";
char* arguments[] = {programName, nullptr};
int argumentCount = 1;
}  // namespace

int& applicationArgc() { return argumentCount; }
char** applicationArgv() { return arguments; }

}  // namespace testing::shell
