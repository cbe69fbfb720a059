#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KTWelkorCrashes/platform/CrashRecords.hpp"

namespace KTWelkorCrashes::platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kBacktraceSlots = kMaxRecordedFrames + 16;

// Everything the handler touches is made before it can run.
int recordFd = -1;
char recordPath[4096];
char versionLine[160];
char buildLine[160];
struct sigaction previous[NSIG];
std::atomic<bool> handling{false};
alignas(16) char alternateStack[64 * 1024];
char mapsBuffer[8192];

void put(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(recordFd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}
void put(const char* text) { put(text, std::strlen(text)); }

void putDecimal(std::uint64_t value) {
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put(digits + at, sizeof digits - static_cast<std::size_t>(at));
}

void putHex(std::uint64_t value) {
    static constexpr char hex[] = "0123456789abcdef";
    char digits[18];
    int at = sizeof digits;
    do {
        digits[--at] = hex[value & 15];
        value >>= 4;
    } while (value != 0);
    put("0x");
    put(digits + at, sizeof digits - static_cast<std::size_t>(at));
}

std::uint64_t faultingAddress(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc == nullptr) return 0;
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void writeFrames(void* context) {
    void* slots[kBacktraceSlots];
    const int count = ::backtrace(slots, static_cast<int>(kBacktraceSlots));
    const std::uint64_t pc = faultingAddress(context);
    int from = -1;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<std::uint64_t>(slots[i]) == pc) {
            from = i;
            break;
        }
    std::size_t written = 0;
    if (from < 0) {
        // The unwinder did not pass through the faulting frame: start with it, then what lies
        // beyond the handler and the signal trampoline.
        if (pc != 0) {
            put("frame ");
            putHex(pc);
            put("\n");
            ++written;
        }
        from = count > 2 ? 2 : count;
    }
    for (int i = from; i < count && written < kMaxRecordedFrames; ++i, ++written) {
        put("frame ");
        putHex(reinterpret_cast<std::uint64_t>(slots[i]));
        put("\n");
    }
}

// The executable lines of /proc/self/maps, each after "map ".
void writeMappings() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t held = 0;
    for (;;) {
        const ssize_t n = ::read(fd, mapsBuffer + held, sizeof mapsBuffer - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
        std::size_t start = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (mapsBuffer[i] != '\n') continue;
            const char* line = mapsBuffer + start;
            const std::size_t length = i - start;
            // "start-end perms ...": the third permission letter is 'x' for code.
            const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
            if (space != nullptr && static_cast<std::size_t>(space - line) + 3 < length && space[3] == 'x') {
                put("map ");
                put(line, length + 1);
            }
            start = i + 1;
        }
        std::memmove(mapsBuffer, mapsBuffer + start, held - start);
        held -= start;
        if (held == sizeof mapsBuffer) held = 0;  // a line longer than the buffer is skipped
    }
    ::close(fd);
}

void onSignal(int signal, siginfo_t* info, void* context) {
    if (!handling.exchange(true)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        put("signal ");
        putDecimal(static_cast<std::uint64_t>(signal));
        put("\ntime ");
        putDecimal(static_cast<std::uint64_t>(now.tv_sec));
        put(".");
        auto micros = static_cast<std::uint64_t>(now.tv_nsec / 1000);
        char fraction[6];
        for (int i = 5; i >= 0; --i) {
            fraction[i] = static_cast<char>('0' + micros % 10);
            micros /= 10;
        }
        put(fraction, 6);
        put("\n");
        put(versionLine);
        put(buildLine);
        writeFrames(context);
        writeMappings();
        put("end\n");
    }
    // Hand the signal on: to the handler that was there before, or to the default action.
    ::sigaction(signal, &previous[signal], nullptr);
    const auto& before = previous[signal];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
    } else {
        ::raise(signal);  // pending until this handler returns; then the default action runs
    }
}

void removeEmptyRecord() {
    if (recordFd < 0) return;
    struct stat st {};
    if (::fstat(recordFd, &st) == 0 && st.st_size == 0) ::unlink(recordPath);
    ::close(recordFd);
    recordFd = -1;
}

void copyLine(char* out, std::size_t size, const char* key, std::string_view value) {
    std::string line = std::string(key) + " " + std::string(value.substr(0, size - std::strlen(key) - 3)) + "\n";
    for (std::size_t i = std::strlen(key) + 1; i + 1 < line.size(); ++i)
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    std::memcpy(out, line.c_str(), line.size() + 1);
}

}  // namespace

std::optional<std::filesystem::path> standardCrashFolder(const char* xdgStateHome, const char* home) {
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::filesystem::path(xdgStateHome) / "orbenvaile" / "crashes";
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "state" / "orbenvaile" / "crashes";
    return std::nullopt;
}

bool installCrashHandlers(const std::filesystem::path& folder, std::string_view version, std::string_view build) {
    if (recordFd >= 0) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || ::chmod(folder.c_str(), 0700) != 0) return false;
    const auto file = folder / (std::to_string(::getpid()) + ".record");
    if (file.native().size() >= sizeof recordPath) return false;
    std::memcpy(recordPath, file.c_str(), file.native().size() + 1);
    recordFd = ::open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (recordFd < 0) return false;
    ::fchmod(recordFd, 0600);
    copyLine(versionLine, sizeof versionLine, "version", version);
    copyLine(buildLine, sizeof buildLine, "build", build);

    // The first backtrace loads the unwinder, which a signal handler must not do.
    void* prime[2];
    (void)::backtrace(prime, 2);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_sigaction = &onSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &previous[signal]);
    }
    std::atexit(removeEmptyRecord);
    return true;
}

void finishCleanly() { removeEmptyRecord(); }

}  // namespace KTWelkorCrashes::platform
