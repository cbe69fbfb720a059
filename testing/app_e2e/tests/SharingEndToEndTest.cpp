// Crash-report, error-log and feedback sharing of the real program: consent given in its settings
// window, a crash, and a restart that shares what the crash left, all over loopback HTTPS to the
// telemetry stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/evp.h>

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

constexpr const char* kRelayAddress = "192.0.2.7";

std::string fromBase64(const std::string& text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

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
        // The relay's address shows in the log's first line, for the redaction to take out.
        const nlohmann::json backend = {{"TelemetryServiceRoot", loop_.service.baseUrl()},
                                        {"TelemetryAppKey", Orbenvaile::telemetry::testing::kAppKey},
                                        {"RelayHost", kRelayAddress}};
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
        out += "files:\n";
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(app_->home(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) out += it->path().string() + " " + std::to_string(it->file_size()) + "\n";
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

TEST_F(SharingEndToEnd, ConsentThenACrashSharesTheCrashReportAndTheLogTail) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    Node settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump() << state();
    switchOn(session_->waitFor(settings, Role::checkBox, "Share Crash Reports"));
    switchOn(session_->waitFor(settings, Role::checkBox, "Share Error Logs"));
    // The error logs' consent enrolls with the service before the crash.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& r : loop_.service.requests())
                if (r.method == "POST" && r.path == "/v1/diagnostics/installations") return true;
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

TEST_F(SharingEndToEnd, FeedbackWithLogsCarriesTheRedactedLog) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    Node feedback = fromTray(app, "Send Feedback…", "New Feedback");
    ASSERT_TRUE(feedback) << app.dump() << state();
    Node message = session_->waitFor(feedback, Role::text, "Feedback message");
    ASSERT_TRUE(message.setText("The call dropped twice.")) << feedback.dump();
    switchOn(session_->waitFor(feedback, Role::checkBox, "Include logs"));
    Node send = session_->waitFor(feedback, Role::pushButton, "Send");
    ASSERT_TRUE(waitUntil([&] { return send.enabled(); }, 10s)) << feedback.dump();
    ASSERT_TRUE(send.act());

    std::string body;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& r : loop_.service.requests())
                if (r.method == "POST" && r.path == "/f") body = r.body;
            return !body.empty();
        },
        20s))
        << state();
    const auto sent = nlohmann::json::parse(body);
    EXPECT_EQ(sent["text"], "The call dropped twice.");
    ASSERT_EQ(sent["attachments"].size(), 1u) << body;
    EXPECT_EQ(sent["attachments"][0]["name"], "diagnostics.txt");
    const std::string log = fromBase64(sent["attachments"][0]["data_base64"]);
    EXPECT_TRUE(log.starts_with("== System log, this run (com.quellmark.orbenvaile) ==\n")) << log;
    EXPECT_NE(log.find("[core] live core"), std::string::npos) << log;
    EXPECT_NE(log.find("relay <ip> key"), std::string::npos) << log;
    EXPECT_EQ(log.find(kRelayAddress), std::string::npos) << log;
    EXPECT_TRUE(session_->waitFor(app, Role::any, "Feedback sent", 10s)) << feedback.dump();
}

}  // namespace
