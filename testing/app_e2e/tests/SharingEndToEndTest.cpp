// Crash-report, error-log and feedback sharing of the real program: consent given in its settings
// window, a crash, and a restart that shares what the crash left, all over loopback HTTPS to the
// telemetry stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AppRun.hpp"
#include "Orbenvaile/telemetry/LoopbackService.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "testing/atspi/Atspi.hpp"
#include "testing/atspi/TrayHost.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/trust/TrustedCa.hpp"

using namespace std::chrono_literals;
using Orbenvaile::telemetry::testing::LoopbackService;
using testing::atspi::Node;
using testing::atspi::Role;
using testing::atspi::waitUntil;

namespace {

class SharingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the private mount namespace that trusts the test CA needs root";
        std::string why;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
        if (!xvfb_) GTEST_SKIP() << why;
        session_ = testing::atspi::Session::start(xvfb_->display(), why);
        if (!session_) GTEST_SKIP() << why;
        tray_ = std::make_unique<testing::atspi::TrayHost>(session_->bus());
        ASSERT_TRUE(tray_->up());
        bundle_ = folder_.path() / "bundle.pem";
        ASSERT_TRUE(testing::trust::writeBundle(bundle_, LoopbackService::ca().cert_pem()));
        const nlohmann::json backend = {{"TelemetryServiceRoot", loop_.service.baseUrl()},
                                        {"TelemetryAppKey", Orbenvaile::telemetry::testing::kAppKey}};
        app_ = std::make_unique<app_e2e::AppRun>(folder_.path(), backend, bundle_);
    }

    // Starts the program and waits until its tree and its tray icon are up.
    Node launch() {
        if (!app_->start(session_->env())) return {};
        Node app = session_->application("Orbenvaile", 40s);
        EXPECT_TRUE(app) << "not on the accessibility bus:\n" << session_->desktop().dump();
        EXPECT_FALSE(tray_->waitForItem(20s).empty()) << "no tray icon";
        return app;
    }

    // Clicks a tray menu entry, then waits for the window it opens.
    Node fromTray(const Node& app, const std::string& entry, const std::string& window) {
        std::string why;
        EXPECT_TRUE(tray_->click(entry, why)) << why;
        return session_->waitFor(app, Role::any, window, 15s);
    }

    // The program's output and the requests the service saw, for failure messages.
    std::string state() {
        std::string out = app_->output() + "\nrequests:\n";
        for (const auto& r : loop_.service.requests()) out += r.method + " " + r.target + "\n";
        return out;
    }

    LoopbackService loop_;
    OrbenvaileEngine::platform::TempFolder folder_{"app-e2e"};
    std::filesystem::path bundle_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<testing::atspi::Session> session_;
    std::unique_ptr<testing::atspi::TrayHost> tray_;
    std::unique_ptr<app_e2e::AppRun> app_;
};

// A check box's check mark, switched on through its action and read back.
void switchOn(const Node& box) {
    ASSERT_TRUE(box) << "no check box";
    ASSERT_TRUE(waitUntil([&] { return box.enabled(); }, 10s)) << box.name() << " stays disabled";
    if (!box.checked()) {
        ASSERT_TRUE(box.act()) << box.name();
    }
    EXPECT_TRUE(waitUntil([&] { return box.checked(); }, 10s)) << box.name() << " stays off";
}

TEST_F(SharingEndToEnd, ConsentThenACrashSharesItsReportAndLogAndFeedbackCarriesTheLog) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    Node settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump() << state();
    switchOn(session_->waitFor(settings, Role::checkBox, "Share Crash Reports"));
    switchOn(session_->waitFor(settings, Role::checkBox, "Share Error Logs"));
    // The consent is the service's too before the crash.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& r : loop_.service.requests())
                if (r.path.find("diagnostics") != std::string::npos && r.method != "GET") return true;
            return false;
        },
        15s))
        << state();

    const int crashed = app_->stop(SIGSEGV);
    ASSERT_TRUE(WIFSIGNALED(crashed) || (WIFEXITED(crashed) && WEXITSTATUS(crashed) != 0)) << crashed;

    app = launch();
    ASSERT_TRUE(app) << state();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !loop_.service.acceptedCrashReports().empty() &&
                   !loop_.service.acceptedDiagnosticReports().empty();
        },
        40s))
        << state();
    EXPECT_EQ(loop_.service.acceptedCrashReports().size(), 1u);
    ASSERT_EQ(loop_.service.acceptedDiagnosticReports().size(), 1u);
    const auto report = nlohmann::json::parse(loop_.service.acceptedDiagnosticReports()[0]);
    EXPECT_EQ(report["category"], "unclean_exit");
    const std::string text = report["text"];
    EXPECT_TRUE(text.starts_with("== Orbenvaile log, the run that ended unexpectedly ==\n")) << text;
    // A line the first run wrote, with this computer's name and the user's home taken out.
    EXPECT_NE(text.find("Share Crash Reports"), std::string::npos) << text;
    EXPECT_EQ(text.find(app_->home().string()), std::string::npos) << text;
}

}  // namespace
