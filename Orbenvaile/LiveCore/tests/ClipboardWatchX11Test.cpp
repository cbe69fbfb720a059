// The watch on the real clipboard of an X server the test starts, on Qt's main loop.
#include <QElapsedTimer>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Orbenvaile/LiveCore/ClipboardWatch.hpp"
#include "Orbenvaile/platform/QtPasteboard.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "testing/live/ClipboardOwner.hpp"
#include "testing/live/XDisplay.hpp"

namespace Orbenvaile {
namespace {

TEST(ClipboardWatchX11, AnotherClientsTextGoesOutWithinASecondAndAPeersNeverDoes) {
    std::string why;
    auto x = OrbenvaileLiveTesting::startXDisplay(640, 480, why);
    if (!x) GTEST_SKIP() << why;
    OrbenvaileLiveTesting::TestArgs args;
    QGuiApplication app(args.argc, args.argv);
    dispatch::QtMainExecutor main;
    platform::QtPasteboard board;
    ClipboardWatch watch(board, main);

    std::vector<std::string> sent;
    watch.start([&](const std::string& text) { sent.push_back(text); });

    auto spin = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && sent.empty()) QGuiApplication::processEvents(QEventLoop::AllEvents, 10);
    };

    // A peer's text first: it stays for several beats and is never offered.
    watch.takeFromPeer("from a peer");
    spin(2500);
    EXPECT_TRUE(sent.empty());

    OrbenvaileLiveTesting::ClipboardOwner other(ORBENVAILE_CLIPBOARD_OWNER, x->display(), "copied elsewhere");
    ASSERT_TRUE(other.ok());
    const auto copied = std::chrono::steady_clock::now();
    spin(3000);
    const auto took = std::chrono::steady_clock::now() - copied;
    ASSERT_EQ(sent, std::vector<std::string>{"copied elsewhere"});
    // One beat plus the X round trip.
    EXPECT_LE(took, std::chrono::milliseconds(1200));
}

}  // namespace
}  // namespace Orbenvaile
