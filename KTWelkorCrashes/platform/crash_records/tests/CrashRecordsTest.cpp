// Crash records: written by a crashing child process, read back, collected and cleaned up.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "KTWelkorCrashes/platform/CrashRecords.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"

using namespace KTWelkorCrashes::platform;
using OrbenvaileEngine::platform::TempFolder;

namespace {

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `body` in a child that installs the handlers first; returns the child's wait status.
template <class F>
int inChild(const std::filesystem::path& folder, pid_t& child, F body) {
    void* prime[1];
    (void)::backtrace(prime, 1);
    child = ::fork();
    if (child == 0) {
        // The sanitizers' own handlers stay out of the way: the default action is what comes after ours.
        for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) ::signal(s, SIG_DFL);
        if (!installCrashHandlers(folder, "2.0", "200")) ::_exit(90);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

[[gnu::noinline]] void crashHere() {
    volatile int* nowhere = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(8));
    *nowhere = 1;
}

pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(CrashRecords, ACrashingChildDiesBySigsegvAndLeavesARecord) {
    TempFolder folder("crash-records");
    const auto crashes = folder.path() / "crashes";
    pid_t child = 0;
    const int status = inChild(crashes, child, [] { crashHere(); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const auto file = crashes / (std::to_string(child) + ".record");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(crashes.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto record = parseCrashRecord(fileText(file));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, SIGSEGV);
    EXPECT_EQ(record->version, "2.0");
    EXPECT_EQ(record->build, "200");
    EXPECT_GT(record->unixTime, 1.7e9);
    ASSERT_FALSE(record->frames.empty());
    EXPECT_LE(record->frames.size(), kMaxRecordedFrames);
    // The first frame is the faulting instruction, inside this test program's code.
    const auto self = std::filesystem::canonical("/proc/self/exe").string();
    bool inSelf = false;
    for (const auto& m : record->mappings)
        if (m.path == self && record->frames[0] >= m.start && record->frames[0] < m.end) inSelf = true;
    EXPECT_TRUE(inSelf);

    const auto collected = collectCrashRecords(crashes, record->unixTime + 10, processIsAlive);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].pid, child);
    EXPECT_EQ(collected[0].file, file);
}

TEST(CrashRecords, AnAbortIsRecordedAndTheDefaultActionStillRuns) {
    TempFolder folder("crash-records");
    pid_t child = 0;
    const int status = inChild(folder.path(), child, [] { std::abort(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const auto record = parseCrashRecord(fileText(folder.path() / (std::to_string(child) + ".record")));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, SIGABRT);
}

TEST(CrashRecords, ACleanExitRemovesItsEmptyRecord) {
    TempFolder folder("crash-records");
    pid_t child = 0;
    const int status = inChild(folder.path(), child, [] { finishCleanly(); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / (std::to_string(child) + ".record")));
}

// A thread that overflowed its stack has no stack left for the handler: without a stack of its
// own for signals, the process dies with no record. The sanitizers would give the thread one, so
// the probe runs without theirs.
TEST(CrashRecords, AWorkerThreadThatOverflowsItsStackLeavesARecord) {
    TempFolder folder("crash-records");
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("ASAN_OPTIONS", "use_sigaltstack=0:handle_segv=0:detect_leaks=0", 1);
        ::execl(OVERFLOW_PROBE, OVERFLOW_PROBE, folder.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto record = parseCrashRecord(fileText(folder.path() / (std::to_string(child) + ".record")));
    ASSERT_TRUE(record) << "no record";
    EXPECT_EQ(record->signal, SIGSEGV);
    EXPECT_FALSE(record->frames.empty());
}

TEST(CrashRecords, ParsingTable) {
    const struct {
        std::string text;
        bool ok;
        std::size_t frames;
    } cases[] = {
        {"signal 11\ntime 1765870000.250000\nversion 2.0\nbuild 200\nframe 0x10\nframe 0x20\n"
         "map 00400000-00452000 r-xp 00001000 08:01 123 /usr/bin/app\nend\n", true, 2},
        {"signal 11\ntime 1765870000\nframe zz\nframe 0x30", true, 1},  // cut short by the crash
        {"time 1765870000\n", false, 0},
        {"signal 11\n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        const auto record = parseCrashRecord(c.text);
        ASSERT_EQ(record.has_value(), c.ok) << c.text;
        if (!record) continue;
        EXPECT_EQ(record->frames.size(), c.frames);
    }
    const auto full = parseCrashRecord(cases[0].text);
    EXPECT_DOUBLE_EQ(full->unixTime, 1765870000.25);
    ASSERT_EQ(full->mappings.size(), 1u);
    EXPECT_EQ(full->mappings[0].start, 0x400000u);
    EXPECT_EQ(full->mappings[0].offset, 0x1000u);
    EXPECT_EQ(full->mappings[0].path, "/usr/bin/app");
}

TEST(CrashRecords, CollectionKeepsLiveProcessesAndDropsEmptyAndOldRecords) {
    TempFolder folder("crash-records");
    const auto write = [&](pid_t pid, const std::string& text) {
        const auto file = folder.path() / (std::to_string(pid) + ".record");
        std::ofstream(file) << text;
        return file;
    };
    const std::string crash = "signal 11\ntime 1765870000\nend\n";
    const pid_t dead = deadPid();
    const pid_t emptyDead = deadPid();
    const pid_t oldDead = deadPid();
    const auto kept = write(dead, crash);
    const auto empty = write(emptyDead, "");
    const auto old = write(oldDead, crash);
    const auto live = write(::getppid(), crash);
    const auto own = write(::getpid(), "");
    const double now = static_cast<double>(::time(nullptr));
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 8));

    const auto records = collectCrashRecords(folder.path(), now, processIsAlive);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, kept);
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(own));
}

TEST(CrashRecords, BuildIdAndLabels) {
    const auto id = buildIdUUID("/proc/self/exe");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[8], '-');
    EXPECT_FALSE(buildIdUUID("/proc/self/status"));
    EXPECT_FALSE(buildIdUUID("/no/such/file"));
    const auto labels = machineLabels();
    EXPECT_FALSE(labels.at("os_version").empty());
    EXPECT_FALSE(labels.at("architecture").empty());
}
