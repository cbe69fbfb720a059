// The account side of the real program against the account stand-in: Google sign-in through
// xdg-open, a browser script that follows the stand-in's authorisation page to the callback, and
// this user's scheme handler (the desktop entry the program writes at start); this Mac published;
// an invitation from the settings window; sign-out; a restart that signs in again on its own; a
// restart whose saved sign-in the token service refuses, which ends signed out with the reason.
#include <signal.h>

#include <fstream>
#include <iterator>

#include "ProgramFixture.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

using AccountEndToEnd = ProgramFixture;

std::string documentId(const nlohmann::json& document) {
    const std::string name = document["name"];
    return name.substr(name.rfind('/') + 1);
}

TEST_F(AccountEndToEnd, GoogleSignInPublishInviteSignOutAndRestoreOnRestart) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    std::string why;
    ASSERT_TRUE(signIn(app, why)) << why;

    // Signed in through the browser and the handler; this Mac published with the engine's port.
    EXPECT_EQ(browserVisits(), 1);
    const auto host = *hostDocument();
    const std::string hostPath = "users/" + kAnn.uid + "/hosts/" + documentId(host);
    // The port is the one the engine listens on, as the live side's log has it.
    std::string port;
    EXPECT_TRUE(waitUntil(
        [&] {
            std::ifstream in(app_->home() / ".local/state/orbenvaile/logs/orbenvaile.log");
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string marker = "hosting on port ";
            const auto at = text.find(marker);
            if (at == std::string::npos) return false;
            port = text.substr(at + marker.size(), text.find(' ', at + marker.size()) - at - marker.size());
            return true;
        },
        10s));
    EXPECT_EQ(host["fields"]["port"]["integerValue"], port) << host.dump();
    EXPECT_TRUE(std::filesystem::exists(sessionSecret()));

    // An invitation from the settings window lands in the invitations.
    Node settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump();
    Node email = session_->waitFor(settings, Role::text, "Email to invite");
    ASSERT_TRUE(email.setText("bo@example.com")) << settings.dump();
    Node invite = session_->waitFor(settings, Role::pushButton, "Invite");
    ASSERT_TRUE(waitUntil([&] { return invite.enabled(); }, 10s)) << settings.dump();
    ASSERT_TRUE(invite.act());
    EXPECT_TRUE(waitUntil([&] { return accounts_.document("invites/bo@example.com/groups/t1").has_value(); }, 20s))
        << state();

    // Sign-out takes the host document and the stored session away.
    Node signOut = session_->waitFor(settings, Role::pushButton, "Sign out");
    ASSERT_TRUE(signOut.act()) << settings.dump();
    EXPECT_TRUE(waitUntil([&] { return !accounts_.document(hostPath).has_value(); }, 20s)) << state();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(sessionSecret()); }, 10s)) << state();

    // Signed in again, a restart restores the session without the browser and publishes again.
    ASSERT_TRUE(signIn(app, why)) << why;
    EXPECT_EQ(browserVisits(), 2);
    app_->stop(SIGTERM);
    const auto publishedBefore = accounts_.log().size();
    app = launch();
    ASSERT_TRUE(app) << state();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto log = accounts_.log();
            for (auto i = publishedBefore; i < log.size(); ++i)
                if (log[i].method == "PATCH" && log[i].path.find("/users/" + kAnn.uid + "/hosts/") != std::string::npos)
                    return true;
            return false;
        },
        30s))
        << state();
    EXPECT_EQ(browserVisits(), 2);
    settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, "Status: Online")) << settings.dump();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, kAnn.email.value())) << settings.dump();

    // A saved sign-in the token service no longer renews ends signed out at the next start, with
    // the reason, instead of "Connecting..." for ever.
    app_->stop(SIGTERM);
    {
        std::ifstream in(sessionSecret());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto at = text.find("\"expiresAt\":");
        ASSERT_NE(at, std::string::npos) << "the saved sign-in has no expiry";
        text.replace(at, text.find_first_of(",}", at) - at, "\"expiresAt\":0");  // due for renewal
        std::ofstream(sessionSecret(), std::ios::trunc) << text;
    }
    accounts_.add_fault("POST", "/v1/token", 0,
                        orbenvaile::standin::Fault::answer(400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})"));
    app = launch();
    ASSERT_TRUE(app) << state();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(sessionSecret()); }, 30s)) << state();
    settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, "Not signed in")) << settings.dump();
    ASSERT_TRUE(tray_->click("Open Orbenvaile", why)) << why;
    EXPECT_TRUE(session_->waitFor(app, Role::label,
                                  "You were signed out: the account service no longer accepts this sign-in. The account "
                                  "may have been disabled or deleted, or its sign-in withdrawn. Sign in again to "
                                  "continue."))
        << app.dump();
    EXPECT_TRUE(session_->waitFor(app, Role::pushButton, "Continue with Google")) << app.dump();
}

}  // namespace
}  // namespace app_e2e
