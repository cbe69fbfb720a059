// The parts below the shell made the way the program makes them (the same LiveParts its run
// makes), on an X server and a session bus of the test's own, with the backend settings read from
// a file in a temporary folder: what those settings name reaches the sides. A side the program's
// wiring leaves without the relay passes every test that builds its configuration by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/AppContext.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/app/LiveParts.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Log.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

namespace Orbenvaile::app {
namespace {

// The desktop the parts are made on, all of it the test's own: an X server, a session bus (also
// standing in for the system bus), no sound server, and a home and runtime folder in a temporary
// folder, so nothing of the machine's user is read or written.
class PrivateDesktop {
public:
    bool start(std::string& why) {
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
        if (!xvfb_) return false;
        bus_ = std::make_unique<testing::shell::PrivateBus>();
        if (!bus_->up()) {
            why = "no session bus (dbus-daemon)";
            return false;
        }
        const auto home = folder_.path / "home";
        const auto runtime = folder_.path / "runtime";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const std::string bus = bus_->address().toStdString();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_SESSION_TYPE", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("PULSE_SERVER", ("unix:" + (folder_.path / "no-sound").string()).c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            setenv(name, (home / name).c_str(), 1);
        app_ = std::make_unique<QApplication>(testing::shell::applicationArgc(), testing::shell::applicationArgv());
        QApplication::setQuitOnLastWindowClosed(false);
        return true;
    }
    const std::filesystem::path& folder() const { return folder_.path; }

private:
    testing::shell::TempFolder folder_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<testing::shell::PrivateBus> bus_;
    std::unique_ptr<QApplication> app_;
};

struct Row {
    const char* what;
    const char* settings;  // backend.json
    const char* startup;   // what the account side's first line says of it
    std::optional<std::pair<std::string, std::uint16_t>> relay;
};

TEST(CompositionTest, TheRelayTheBackendSettingsNameIsTheRelayOfTheHostAndViewingSides) {
    PrivateDesktop desktop;
    std::string why;
    if (!desktop.start(why)) GTEST_SKIP() << why;
    const Row rows[] = {
        {"a relay with its key",
         R"({"RelayHost": "relay.composition.test", "RelayPort": 3491, "RelayPublicKey": ")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"("})",
         ", relay relay.composition.test key set", std::pair<std::string, std::uint16_t>{"relay.composition.test", 3491}},
        {"a relay without its key", R"({"RelayHost": "relay.composition.test", "RelayPort": 3491})",
         ", relay relay.composition.test key placeholder", std::nullopt},
        {"no settings", "{}", ", relay none key placeholder", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto settings = desktop.folder() / "program";
        std::filesystem::create_directories(settings);
        std::ofstream(settings / LiveConfig::fileName, std::ios::trunc) << row.settings;
        Variations variations{.backend = [&] { return LiveConfig::load(settings); }};

        AppContext context;
        OrbenvaileEngine::platform::UserDefaults defaults(desktop.folder() / "defaults.json");
        dispatch::RecordingLogSink log;
        {
            LiveParts parts(context, defaults, log, variations);

            // The account side read them (its first line in the log says which relay).
            EXPECT_TRUE(log.contains(row.startup));

            // Hosting registers at that relay and offers it to viewers.
            const auto host = parts.facade->host().options("0.0.0.0:0");
            if (row.relay) {
                ASSERT_EQ(host.relays.size(), 1u);
                EXPECT_EQ(host.relays.front().host, row.relay->first);
                EXPECT_EQ(host.relays.front().port, row.relay->second);
                ASSERT_TRUE(host.rendezvous.has_value());
                EXPECT_EQ(host.rendezvous->relay.host, row.relay->first);
                EXPECT_EQ(host.rendezvous->relayKey, std::vector<std::uint8_t>(32, 0xaa));
            } else {
                EXPECT_TRUE(host.relays.empty());
                EXPECT_FALSE(host.rendezvous.has_value());
            }

            // Viewing falls back to it when the Mac cannot be reached directly.
            live::MacRecord mac;
            mac.id = "mac";
            mac.address = "192.0.2.7";
            mac.port = 47800;
            mac.key = std::vector<std::uint8_t>(32, 1);
            const auto viewing = parts.facade->viewing().options(mac, live::ViewerCredential{"uid", "token"}, true);
            if (row.relay) {
                ASSERT_TRUE(viewing.fallback.has_value());
                EXPECT_EQ(viewing.fallback->host, row.relay->first);
                EXPECT_EQ(viewing.fallback->port, row.relay->second);
            } else {
                EXPECT_FALSE(viewing.fallback.has_value());
            }
            context.settleAtQuit();
        }
    }
}

}  // namespace
}  // namespace Orbenvaile::app
