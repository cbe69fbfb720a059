// Two runs of the application's telemetry around a crash, against the stand-in over HTTPS that the
// system trust store accepts: the test CA joins the system bundle in a private mount namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Orbenvaile/telemetry/LoopbackService.hpp"
#include "testing/trust/TrustedCa.hpp"

using Orbenvaile::telemetry::testing::LoopbackService;

namespace {

// The scenario's phase in its own mount namespace, with HOME at `home`; its exit status.
int runPhase(const std::filesystem::path& home, const std::filesystem::path& bundle, const std::string& root,
             const std::string& phase) {
    const std::string scenario = std::string(ORBENVAILE_TELEMETRY_SCENARIO) + " " + root + " " +
                                 Orbenvaile::telemetry::testing::kAppKey + " " + phase;
    const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='" + home.string() +
                                "' " + testing::trust::trustingShellLine(bundle, scenario) + " >>'" +
                                (home / "scenario.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(TelemetryCrashAndRestart, TheCrashReportAndTheRedactedLogReachTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace with the test CA needs root";
    LoopbackService loop;
    OrbenvaileEngine::platform::TempFolder home("telemetry-scenario");
    const auto bundle = home.path() / "bundle.pem";
    ASSERT_TRUE(testing::trust::writeBundle(bundle, LoopbackService::ca().cert_pem()));

    const int first = runPhase(home.path(), bundle, loop.service.baseUrl(), "first");
    if (first == testing::trust::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
    // Killed, not a failed step: the sanitizer's report exits 1, or the shell reports the signal (an
    // abort when the sanitizer is told to abort, else the SIGSEGV itself).
    ASSERT_TRUE(first == 1 || first >= 128) << first << "\n" << fileText(home.path() / "scenario.log");

    auto second =
        std::async(std::launch::async, [&] { return runPhase(home.path(), bundle, loop.service.baseUrl(), "second"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < deadline &&
           (loop.service.acceptedCrashReports().empty() || loop.service.acceptedDiagnosticReports().empty()))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(home.path() / "stop") << "1";
    EXPECT_EQ(second.get(), 0) << fileText(home.path() / "scenario.log");

    ASSERT_EQ(loop.service.acceptedCrashReports().size(), 1u) << fileText(home.path() / "scenario.log");
    ASSERT_EQ(loop.service.acceptedDiagnosticReports().size(), 1u) << fileText(home.path() / "scenario.log");
    const auto report = nlohmann::json::parse(loop.service.acceptedDiagnosticReports()[0]);
    EXPECT_EQ(report["category"], "unclean_exit");
    const std::string text = report["text"];
    EXPECT_TRUE(text.starts_with("== Orbenvaile log, the run that ended unexpectedly ==\n")) << text;
    EXPECT_NE(text.find("<name> lost the call from <ip> in [PATH REDACTED]"), std::string::npos) << text;
}
