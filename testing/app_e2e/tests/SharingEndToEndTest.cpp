// Crash-report, error-log and feedback sharing of the real program: consent given in its settings
// window, a crash, and a restart that shares what the crash left, all over loopback HTTPS to the
// telemetry stand-in.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "Orbenvaile/telemetry/LogRedaction.hpp"
#include "ProgramFixture.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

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

using SharingEndToEnd = ProgramFixture;

// The run that crashes is signed in, so its log has lines of the live side to share.
TEST_F(SharingEndToEnd, ConsentThenACrashSharesTheCrashReportAndTheLogTail) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    std::string why;
    ASSERT_TRUE(signIn(app, why)) << why;
    Node settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump() << state();
    switchOn(session_->waitFor(settings, Role::checkBox, "Share Crash Reports"));
    switchOn(session_->waitFor(settings, Role::checkBox, "Share Error Logs"));
    // The error logs' consent enrolls with the service before the crash.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& r : telemetry_.service.requests())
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
            return !telemetry_.service.acceptedCrashReports().empty() &&
                   !telemetry_.service.acceptedDiagnosticReports().empty();
        },
        40s))
        << state();
    EXPECT_EQ(telemetry_.service.acceptedCrashReports().size(), 1u);
    ASSERT_EQ(telemetry_.service.acceptedDiagnosticReports().size(), 1u);
    const auto report = nlohmann::json::parse(telemetry_.service.acceptedDiagnosticReports()[0]);
    EXPECT_EQ(report["category"], "unclean_exit");
    const std::string text = report["text"];
    EXPECT_TRUE(text.starts_with("== Orbenvaile log, the run that ended unexpectedly ==\n")) << text;
    // The crashed run's log file (set aside at the restart), line by line as the redaction leaves
    // it, with no address left in the clear.
    std::ifstream previous(app_->home() / ".local/state/orbenvaile/logs/orbenvaile.1.log");
    int lines = 0;
    for (std::string line; std::getline(previous, line);) {
        if (line.empty()) continue;
        ++lines;
        const std::string redacted = Orbenvaile::telemetry::redact(line, {}, app_->home().string());
        EXPECT_NE(text.find(redacted + "\n"), std::string::npos) << redacted << "\n" << text;
    }
    EXPECT_GT(lines, 0) << state();
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)"))) << text;
    EXPECT_NE(text.find("hosting on port "), std::string::npos) << text;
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
            for (const auto& r : telemetry_.service.requests())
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
    // The program's own log (the secret store's choice, at least) comes first, then the system log.
    EXPECT_TRUE(log.starts_with("== Orbenvaile log, this run ==\n")) << log;
    EXPECT_NE(log.find("\n== System log, this run (com.quellmark.orbenvaile) ==\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[core] live core"), std::string::npos) << log;
    EXPECT_NE(log.find("relay <ip> key"), std::string::npos) << log;
    EXPECT_EQ(log.find(kRelayAddress), std::string::npos) << log;
    EXPECT_TRUE(session_->waitFor(app, Role::any, "Feedback sent", 10s)) << feedback.dump();
}

}  // namespace
}  // namespace app_e2e
