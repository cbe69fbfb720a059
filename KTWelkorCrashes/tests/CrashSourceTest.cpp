// The crash records of earlier processes become reports: a child that crashes, then the next start.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "CrashHarness.hpp"

using namespace crashtest;
using nlohmann::json;

namespace {

[[gnu::noinline]] void crashHere() {
    volatile int* nowhere = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(8));
    *nowhere = 1;
}

}  // namespace

TEST(CrashSource, RecordsBecomeNestedThreadAttributedStacks) {
    platform::CrashRecord record;
    record.signal = SIGBUS;
    record.unixTime = 1'796'083'200.5;
    record.version = "2.0";
    record.build = "200";
    record.frames = {0x401010, 0x7f0000001000, 0x402020, 0x900000};
    record.mappings = {{0x400000, 0x403000, 0x1000, "/usr/bin/orbenvaile"},
                       {0x7f0000000000, 0x7f0000002000, 0, "[vdso]"}};
    const auto d = diagnosticFromRecord(record, {{"architecture", "x86_64"}},
                                        [](const std::string&) { return std::optional<std::string>("0123abcd-0000-4000-8000-00000000beef"); });
    EXPECT_EQ(d.kind, "crash");
    EXPECT_EQ(d.numbers.at("signal"), SIGBUS);
    EXPECT_EQ(d.begin, 1'796'083'200.5 - 978'307'200.0);
    EXPECT_EQ(d.end, d.begin);
    EXPECT_EQ(d.appVersion, "2.0");
    const auto tree = normalizeCallStackTree(d.callStackTree);
    const auto& stack = tree["call_stacks"][0];
    EXPECT_EQ(stack["thread_attributed"], true);
    const auto& root = stack["call_stack_root_frames"][0];
    EXPECT_EQ(root["binary_name"], "orbenvaile");
    EXPECT_EQ(root["offset"], std::to_string(0x401010 - 0x400000 + 0x1000));
    // The frame in [vdso] and the one outside every mapping are left out.
    const auto& caller = root["sub_frames"][0];
    EXPECT_EQ(caller["offset"], std::to_string(0x402020 - 0x400000 + 0x1000));
    EXPECT_FALSE(caller.contains("sub_frames"));
}

TEST(CrashSource, ACrashInAChildBecomesAnUploadedReportAtTheNextStart) {
    CrashWorld world;
    const auto folder = world.data.path() / "state" / "orbenvaile" / "crashes";
    world.setNow(systemNow());
    {
        // Sharing is on and activated before the crash.
        auto crashes = world.make();
        runBlocking(crashes->configure());
        ASSERT_TRUE(runBlocking(crashes->status()).active);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    void* prime[1];
    (void)::backtrace(prime, 1);
    const pid_t child = ::fork();
    if (child == 0) {
        for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) ::signal(s, SIG_DFL);
        if (!platform::installCrashHandlers(folder, "2.0", "200")) ::_exit(90);
        crashHere();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGSEGV);
    const auto record = folder / (std::to_string(child) + ".record");
    ASSERT_TRUE(std::filesystem::exists(record));

    // The next start: the same stored state, the crash records as the system's diagnostics.
    world.setNow(systemNow() + 1);
    world.subscriberFactory = crashSubscriberFor(std::make_shared<CrashRecordSource>(folder));
    auto crashes = world.make();
    runBlocking(crashes->configure());
    for (int i = 0; i < 500 && world.service.acceptedCrashReports().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clearWelkorCrashSubscribers();

    const auto uploads = world.service.acceptedCrashReports();
    ASSERT_EQ(uploads.size(), 1u);
    const auto body = json::parse(uploads[0]);
    EXPECT_EQ(body["kind"], "crash");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["app_version"], "2.0");
    EXPECT_EQ(body["captured_start_at"], body["captured_end_at"]);
    const auto payload = json::parse(body["payload_json"].get<std::string>());
    EXPECT_EQ(payload["signal"], SIGSEGV);
    const auto& root = payload["call_stack_tree"]["call_stacks"][0]["call_stack_root_frames"][0];
    EXPECT_EQ(root["binary_name"], std::filesystem::canonical("/proc/self/exe").filename().string());
    EXPECT_EQ(root["binary_uuid"], *platform::buildIdUUID("/proc/self/exe"));
    EXPECT_TRUE(payload.contains("metadata"));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(world.logged("MetricKit subscriber registered"));
    EXPECT_TRUE(world.logged("MetricKit diagnostics received; payloads=1 crashes=1 hangs=0"));
}
