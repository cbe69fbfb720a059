#include "AppRun.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/trust/TrustedCa.hpp"

namespace app_e2e {

namespace fs = std::filesystem;

AppRun::AppRun(const fs::path& root, const nlohmann::json& backend, const fs::path& bundle)
    : root_(root), home_(root / "home"), bundle_(bundle), log_(root / "program.log") {
    fs::create_directories(root / "bin");
    program_ = root / "bin" / "orbenvaile";
    // The program finds its settings beside itself through /proc/self/exe, so a link by name would
    // not do: a hard link where the file system allows one, else a copy.
    std::error_code ec;
    fs::create_hard_link(ORBENVAILE_APP, program_, ec);
    if (ec) fs::copy_file(ORBENVAILE_APP, program_, fs::copy_options::overwrite_existing);
    std::ofstream(root / "bin" / "backend.json") << backend.dump(2);
    for (const char* sub : {".config", ".local/share", ".local/state", ".cache", "runtime"})
        fs::create_directories(home_ / sub);
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

AppRun::~AppRun() {
    if (pid_ > 0) stop(SIGKILL, std::chrono::seconds(5));
}

bool AppRun::start(const std::vector<std::string>& env) {
    std::vector<std::string> vars = env;
    vars.push_back("HOME=" + home_.string());
    vars.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
    vars.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
    vars.push_back("XDG_STATE_HOME=" + (home_ / ".local/state").string());
    vars.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
    vars.push_back("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
    vars.push_back("QT_QPA_PLATFORM=xcb");
    // The sanitizer's leak report at the end of a run says nothing about these tests.
    vars.push_back("ASAN_OPTIONS=detect_leaks=0");
    const auto args = testing::trust::trustingArgs(bundle_, {program_.string()});
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) return false;
    const int network = network_.empty() ? -1 : ::open(network_.c_str(), O_RDONLY | O_CLOEXEC);
    if (!network_.empty() && network < 0) {
        ::close(out);
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (network >= 0 && ::setns(network, CLONE_NEWNET) != 0) ::_exit(126);
        for (const auto& v : vars) ::putenv(const_cast<char*>(v.c_str()));
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (network >= 0) ::close(network);
    return pid_ > 0;
}

bool AppRun::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int AppRun::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    return status;
}

std::string AppRun::output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace app_e2e
