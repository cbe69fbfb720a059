#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Orbenvaile/platform/LoginItems.hpp"
#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

namespace Orbenvaile::platform {
namespace {

namespace fs = std::filesystem;
using Status = LoginItem::Status;

using testing::shell::TempFolder;

std::string entryText(const XdgAutostart& item) {
    std::ifstream in(item.entry());
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(XdgAutostartTest, TheEntryComesAndGoes) {
    TempFolder t;
    XdgAutostart item(t.path / "autostart", "/opt/orbenvaile/bin/orbenvaile");
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_EQ(item.setRegistered(false), std::nullopt);  // nothing there: no error
    ASSERT_EQ(item.setRegistered(true), std::nullopt);
    EXPECT_EQ(item.status(), Status::enabled);
    const std::string text = entryText(item);
    EXPECT_NE(text.find("Exec=/opt/orbenvaile/bin/orbenvaile\n"), std::string::npos) << text;
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        EXPECT_EQ(std::system(("/usr/bin/desktop-file-validate " + item.entry().string()).c_str()), 0);
    }
    ASSERT_EQ(item.setRegistered(false), std::nullopt);
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_FALSE(fs::exists(item.entry()));
}

TEST(XdgAutostartTest, AHiddenEntryIsOffAndFailuresAreSaid) {
    TempFolder t;
    fs::create_directories(t.path / "autostart");
    std::ofstream(t.path / "autostart" / "orbenvaile.desktop") << "[Desktop Entry]\nHidden=true\n";
    XdgAutostart item(t.path / "autostart", "/usr/bin/orbenvaile");
    EXPECT_EQ(item.status(), Status::notRegistered);
    // Switched off by the person: left as it is, whatever path it names.
    EXPECT_EQ(entryText(item), "[Desktop Entry]\nHidden=true\n");
    XdgAutostart blocked(t.path / "file" / "autostart", "/usr/bin/orbenvaile");
    std::ofstream(t.path / "file") << "not a folder";
    const auto error = blocked.setRegistered(true);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("autostart folder could not be made"), std::string::npos);
    EXPECT_EQ(XdgAutostart::standardFolder("/x/config", "/home/a"), std::optional<fs::path>("/x/config/autostart"));
    EXPECT_EQ(XdgAutostart::standardFolder("relative", "/home/a"), std::optional<fs::path>("/home/a/.config/autostart"));
    EXPECT_EQ(XdgAutostart::standardFolder(nullptr, nullptr), std::nullopt);
}

// The entry names the program by its absolute path, written so a desktop starts exactly that
// file, and follows the program when it moves.
TEST(XdgAutostartTest, TheEntryStartsTheProgramByItsPathAndFollowsAMove) {
    struct Case {
        const char* program;
        std::optional<std::string> exec;
    };
    const Case cases[] = {
        {"/usr/bin/orbenvaile", "/usr/bin/orbenvaile"},
        {"/home/ann/My Apps/orbenvaile", "\"/home/ann/My Apps/orbenvaile\""},
        {"/home/ann/a$b/orbenvaile", "\"/home/ann/a\\\\$b/orbenvaile\""},
        {"/home/ann/q\"x/orbenvaile", "\"/home/ann/q\\\\\"x/orbenvaile\""},
        {"/home/ann/100%/orbenvaile", "/home/ann/100%%/orbenvaile"},
        {"orbenvaile", std::nullopt},
        {"/home/ann/a\nb/orbenvaile", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(XdgAutostart::execLine(c.program), c.exec) << c.program;

    TempFolder t;
    XdgAutostart first(t.path / "autostart", "/home/ann/Downloads/orbenvaile");
    ASSERT_EQ(first.setRegistered(true), std::nullopt);
    // The same entry read by the program from its new place.
    XdgAutostart moved(t.path / "autostart", "/home/ann/Apps/orbenvaile");
    EXPECT_EQ(moved.status(), Status::enabled);
    const std::string text = entryText(moved);
    EXPECT_NE(text.find("Exec=/home/ann/Apps/orbenvaile\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Downloads"), std::string::npos) << text;
    // An entry of an older build that gave a bare name is mended the same way.
    std::ofstream(moved.entry()) << "[Desktop Entry]\nType=Application\nExec=orbenvaile\n";
    EXPECT_EQ(moved.status(), Status::enabled);
    EXPECT_NE(entryText(moved).find("Exec=/home/ann/Apps/orbenvaile\n"), std::string::npos);

    XdgAutostart relative(t.path / "autostart2", "orbenvaile");
    const auto error = relative.setRegistered(true);
    ASSERT_TRUE(error);
    EXPECT_FALSE(fs::exists(relative.entry()));
    EXPECT_EQ(XdgAutostart::runningProgram(), fs::canonical("/proc/self/exe"));
}

TEST(SystemdUserUnitTest, StateAndSwitchingThroughTheManager) {
    testing::shell::ensureCoreApplication();
    testing::shell::PrivateBus bus;
    if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    testing::shell::StandIn manager;
    std::atomic<int> state{0};  // 0 disabled, 1 enabled, 2 unknown unit
    manager.answer = [&](const QDBusMessage& call) {
        const QString member = call.member();
        if (member == "GetUnitFileState") {
            if (state == 2) return call.createErrorReply("org.freedesktop.systemd1.NoSuchUnit", "no such unit");
            return call.createReply(QString(state == 1 ? "enabled" : "disabled"));
        }
        if (member == "EnableUnitFiles") state = 1;
        if (member == "DisableUnitFiles") state = 0;
        return call.createReply();
    };
    testing::shell::StandInServer server(bus);
    ASSERT_TRUE(server.own("org.freedesktop.systemd1"));
    ASSERT_TRUE(server.serve("/org/freedesktop/systemd1", manager));
    SystemdUserUnit unit(server.client(), "orbenvaile-relauncher.service");
    EXPECT_EQ(unit.status(), Status::notRegistered);
    EXPECT_EQ(unit.setRegistered(true), std::nullopt);
    EXPECT_EQ(unit.status(), Status::enabled);
    EXPECT_EQ(unit.setRegistered(false), std::nullopt);
    state = 2;
    EXPECT_EQ(unit.status(), Status::notFound);
    const auto calls = manager.calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[1], "EnableUnitFiles [orbenvaile-relauncher.service] false true");
    EXPECT_EQ(calls[2], "Reload");
    EXPECT_EQ(calls[4], "DisableUnitFiles [orbenvaile-relauncher.service] false");
}

TEST(SystemdUserUnitTest, NoBusIsNotFoundAndAnError) {
    testing::shell::ensureCoreApplication();
    SystemdUserUnit unit(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nobus"), "x.service");
    EXPECT_EQ(unit.status(), Status::notFound);
    // Said in words a person can act on, not as the bus's own message.
    EXPECT_EQ(unit.setRegistered(true),
              "systemd could not enable x.service: your session's service manager (systemd --user) does not answer.");
}

}  // namespace
}  // namespace Orbenvaile::platform
