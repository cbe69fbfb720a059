// A stand-in server goes with its test, and the stand-ins it served go right after it. Qt closes
// the server's connection later, on its own thread, and there walks what is still registered on
// it: a stand-in left there is freed under it, and the test process dies after the test passed.
#include "testing/shell/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace testing::shell {
namespace {

struct Served {
    StandIn standIn;  // outlives the server, as the tests declare theirs
    StandInServer server;
    explicit Served(const PrivateBus& bus) : server(bus) {
        standIn.answer = [](const QDBusMessage& call) { return call.createReply(QString("pong")); };
    }
};

TEST(StandInServer, ServersAndTheirStandInsComeAndGoWithoutTouchingFreedObjects) {
    ensureCoreApplication();
    PrivateBus bus;
    if (!bus.up()) GTEST_SKIP() << "no private session bus (dbus-daemon)";
    // The close races the stand-in's end; before the fix this crashed within a few hundred rounds.
    for (int round = 0; round < 3000; ++round) {
        auto served = std::make_unique<Served>(bus);
        ASSERT_TRUE(served->server.serve("/org/example/Echo", served->standIn));
        ASSERT_TRUE(served->server.own("org.example.Echo"));
        const QDBusMessage reply = served->server.client().call(
            QDBusMessage::createMethodCall("org.example.Echo", "/org/example/Echo", "org.example.Echo", "Ping"),
            QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << "round " << round << ": " << reply.errorMessage().toStdString();
        ASSERT_EQ(reply.arguments().value(0).toString(), "pong");
        served.reset();
    }
}

}  // namespace
}  // namespace testing::shell
