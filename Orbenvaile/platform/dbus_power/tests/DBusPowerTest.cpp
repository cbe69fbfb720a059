#include <fcntl.h>
#include <unistd.h>

#include <QDBusUnixFileDescriptor>
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "Orbenvaile/platform/DBusPower.hpp"
#include "testing/shell/PrivateBus.hpp"

namespace Orbenvaile::platform {
namespace {

using testing::shell::StandIn;

class DBusPowerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::shell::ensureCoreApplication(); }
    void SetUp() override {
        if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not installed or did not start: keep-awake not tested here";
        login.answer = [this](const QDBusMessage& call) {
            if (refuse) return call.createErrorReply(QDBusError::AccessDenied, "no");
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return call.createErrorReply(QDBusError::Failed, "pipe");
            {
                std::lock_guard lock(mutex);
                peers.push_back(fds[0]);
            }
            QDBusUnixFileDescriptor fd(fds[1]);
            ::close(fds[1]);
            return call.createReply(QVariant::fromValue(fd));
        };
        saver.answer = [this](const QDBusMessage& call) {
            if (refuse) return call.createErrorReply(QDBusError::AccessDenied, "no");
            if (call.member() == "Inhibit") return call.createReply(QVariant::fromValue(uint(41)));
            return call.createReply();
        };
        server = std::make_unique<testing::shell::StandInServer>(bus);
        ASSERT_TRUE(server->own("org.freedesktop.login1"));
        ASSERT_TRUE(server->own("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(server->serve("/org/freedesktop/login1", login));
        ASSERT_TRUE(server->serve("/org/freedesktop/ScreenSaver", saver));
        client = std::make_unique<QDBusConnection>(server->client());
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        client.reset();
        server.reset();
        for (int fd : peers) ::close(fd);
    }
    // Whether the inhibitor handed out `index`-th is still held: its write end still open.
    bool held(std::size_t index) {
        std::lock_guard lock(mutex);
        const int peer = peers.at(index);
        ::fcntl(peer, F_SETFL, O_NONBLOCK);
        char c;
        return ::read(peer, &c, 1) < 0 && errno == EAGAIN;
    }
    // The bus's copies of the descriptor go a moment after the reply: waits up to a second for
    // the last one to close.
    bool released(std::size_t index) {
        for (int i = 0; i < 100; ++i) {
            if (!held(index)) return true;
            ::usleep(10000);
        }
        return false;
    }

    testing::shell::PrivateBus bus;
    StandIn login;
    StandIn saver;
    std::unique_ptr<testing::shell::StandInServer> server;
    std::unique_ptr<QDBusConnection> client;
    std::mutex mutex;
    std::vector<int> peers;
    std::atomic<bool> refuse{false};
    dispatch::RecordingLogSink log;
};

TEST_F(DBusPowerTest, SystemAssertionHoldsLogindsIdleInhibitorUntilReleased) {
    DBusPowerAssertions power(*client, *client, log);
    const auto id = power.create(PowerAssertions::Kind::preventIdleSystemSleep, "Orbenvaile keeps this Mac reachable");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(login.calls(), (std::vector<std::string>{"Inhibit idle Orbenvaile Orbenvaile keeps this Mac reachable block"}));
    EXPECT_TRUE(held(0));
    power.release(id);
    EXPECT_TRUE(released(0));
    power.release(id);  // twice: nothing
    EXPECT_EQ(power.held(), 0u);
    EXPECT_TRUE(saver.calls().empty());
}

TEST_F(DBusPowerTest, DisplayAssertionIsTheScreenSaversCookie) {
    DBusPowerAssertions power(*client, *client, log);
    power.declareUserActivity("Orbenvaile remote session");
    const auto id = power.create(PowerAssertions::Kind::preventIdleDisplaySleep, "Orbenvaile is sharing this screen");
    ASSERT_NE(id, 0u);
    power.release(id);
    EXPECT_EQ(saver.calls(), (std::vector<std::string>{"SimulateUserActivity",
                                                       "Inhibit Orbenvaile Orbenvaile is sharing this screen",
                                                       "UnInhibit 41"}));
}

TEST_F(DBusPowerTest, KeepAwakeOverTheBusTakesEachOnceAndReleasesBoth) {
    {
        DBusPowerAssertions power(*client, *client, log);
        KeepAwake keep(power, log);
        keep.setSystemAwake(true);
        keep.setSystemAwake(true);
        keep.setDisplayAwake(true);
        keep.setDisplayAwake(true);
        EXPECT_NE(keep.systemAssertion(), 0u);
        EXPECT_NE(keep.displayAssertion(), 0u);
        EXPECT_TRUE(held(0));
    }
    EXPECT_TRUE(released(0));
    EXPECT_EQ(login.calls().size(), 1u);
    EXPECT_EQ(saver.calls(), (std::vector<std::string>{"SimulateUserActivity",
                                                       "Inhibit Orbenvaile Orbenvaile is sharing this screen",
                                                       "UnInhibit 41"}));
}

TEST_F(DBusPowerTest, RefusalsGiveNoAssertionAndAreLogged) {
    refuse = true;
    DBusPowerAssertions power(*client, *client, log);
    EXPECT_EQ(power.create(PowerAssertions::Kind::preventIdleDisplaySleep, "y"), 0u);
    KeepAwake keep(power, log);
    keep.setSystemAwake(true);
    EXPECT_EQ(keep.systemAssertion(), 0u);
    EXPECT_TRUE(log.contains("Idle sleep prevented: false"));
    EXPECT_TRUE(log.contains("logind did not take the idle inhibitor"));
}

TEST(DBusPowerNoBusTest, NoServiceGivesNoAssertion) {
    testing::shell::ensureCoreApplication();
    dispatch::RecordingLogSink log;
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
    DBusPowerAssertions power(none, none, log);
    EXPECT_EQ(power.create(PowerAssertions::Kind::preventIdleSystemSleep, "x"), 0u);
    EXPECT_EQ(power.create(PowerAssertions::Kind::preventIdleDisplaySleep, "x"), 0u);
    power.declareUserActivity("x");
}

}  // namespace
}  // namespace Orbenvaile::platform
