// The real program with a desktop keyring on its session bus (gnome-keyring-daemon, unlocked with
// a known password): the sign-in is kept in the keyring, not in a file, and a restart restores it;
// a keyring killed while the program runs leaves it signed in and offline, saying why, and once
// the keyring is back the program is online again.
#include <signal.h>

#include <fstream>
#include <iterator>

#include "ProgramFixture.hpp"
#include "orbenvaile/testing/PrivateKeyring.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

using KeyringEndToEnd = ProgramFixture;

std::string busOf(const std::vector<std::string>& env) {
    const std::string key = "DBUS_SESSION_BUS_ADDRESS=";
    for (const auto& entry : env)
        if (entry.starts_with(key)) return entry.substr(key.size());
    return {};
}

TEST_F(KeyringEndToEnd, TheSignInLivesInTheKeyringAndSurvivesItsDeath) {
    orbenvaile::testing::PrivateKeyring keyring("e2e-keyring-password", busOf(session_->env()));
    if (!keyring.problem().empty()) GTEST_SKIP() << "no keyring on the program's bus: " << keyring.problem();

    Node app = launch();
    ASSERT_TRUE(app) << state();
    std::string why;
    ASSERT_TRUE(signIn(app, why)) << why;
    {
        std::ifstream in(app_->home() / ".local/state/orbenvaile/logs/orbenvaile.log");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("secret store: the desktop's keyring (Secret Service)"), std::string::npos) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(sessionSecret())) << state();
    const auto listed = keyring.secretTool(
        {"search", "--all", "service", "com.quellmark.orbenvaile.engine", "name", "identity.session"});
    EXPECT_NE(listed.find("label = Orbenvaile sign-in"), std::string::npos)
        << listed;

    // A restart signs in again from the keyring, without the browser.
    app_->stop(SIGTERM);
    app = launch();
    ASSERT_TRUE(app) << state();
    Node settings = fromTray(app, "Settings…", "Orbenvaile Settings");
    ASSERT_TRUE(settings) << app.dump();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, "Status: Online")) << settings.dump();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, kAnn.email.value())) << settings.dump();
    EXPECT_EQ(browserVisits(), 1);
    EXPECT_FALSE(std::filesystem::exists(sessionSecret())) << state();

    // The keyring dies: the directory reads (frequent while the main window shows) cannot read
    // the sign-in, which signs nobody out.
    ASSERT_TRUE(tray_->click("Open Orbenvaile", why)) << why;
    keyring.kill();
    EXPECT_TRUE(waitUntil(
        [&] {
            return app_->output().find(
                       "directory: the saved sign-in cannot be read: secret service: the keyring does "
                       "not answer") != std::string::npos;
        },
        60s))
        << state();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, "Status: Disconnected")) << settings.dump();
    EXPECT_TRUE(session_->waitFor(settings, Role::label, kAnn.email.value())) << settings.dump();
    EXPECT_EQ(app_->output().find("signing out"), std::string::npos) << state();

    // Back, the keyring gives the sign-in again and the program is online.
    ASSERT_TRUE(keyring.restart());
    EXPECT_TRUE(session_->waitFor(settings, Role::label, "Status: Online", 60s)) << settings.dump();
}

}  // namespace
}  // namespace app_e2e
