// On a real X server started by the test: another client's copy moves the count and its text is
// read; our own write moves it once and tells that count.
#include "Orbenvaile/platform/QtPasteboard.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/live/ClipboardOwner.hpp"
#include "testing/live/XDisplay.hpp"

namespace Orbenvaile::platform {
namespace {

// Runs Qt's events until `done` or `ms` pass; tells whether `done` held.
template <class F>
bool spinUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(QtPasteboard, CountsEveryChangeOnCLIPBOARD) {
    std::string why;
    auto x = OrbenvaileLiveTesting::startXDisplay(640, 480, why);
    if (!x) GTEST_SKIP() << why;
    OrbenvaileLiveTesting::TestArgs args;
    QGuiApplication app(args.argc, args.argv);
    QtPasteboard board;

    const auto start = board.changeCount();
    {
        OrbenvaileLiveTesting::ClipboardOwner other(ORBENVAILE_CLIPBOARD_OWNER, x->display(), "from another client");
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(spinUntil([&] { return board.changeCount() > start; }, 5000));
        EXPECT_EQ(board.text(), "from another client");

        const auto before = board.changeCount();
        const auto written = board.setText("ours \xC3\xA9");
        EXPECT_GT(written, before);
        EXPECT_FALSE(spinUntil([&] { return board.changeCount() != written; }, 500)) << "our write counted twice";
        EXPECT_EQ(board.text(), "ours \xC3\xA9");
    }
    // The other client going away changes nothing while we own the clipboard.
    const auto owned = board.changeCount();
    OrbenvaileLiveTesting::ClipboardOwner again(ORBENVAILE_CLIPBOARD_OWNER, x->display(), "again");
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(spinUntil([&] { return board.changeCount() > owned; }, 5000));
    EXPECT_EQ(board.text(), "again");
}

}  // namespace
}  // namespace Orbenvaile::platform
