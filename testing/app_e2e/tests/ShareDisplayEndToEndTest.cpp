// A screen shared in a call from a computer with two displays: Bo's copy on Xorg's dummy card with
// two outputs driven, Ann's on the fixture's X server. Each of Bo's displays is one colour (red on
// the first, blue on the second). Bo, whose computer carries the call Ann rang him for, shares; the
// display he shares is turned off and on again, and he chooses each one in "Sharing options":
// Ann's window of his screen goes on showing new pictures, each time of the display shared. With
// both turned off the share stops and Bo is told.
#include <QImage>
#include <cstdio>
#include <fstream>
#include <thread>

#include "TeamFixture.hpp"
#include "testing/media/DummyCard.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;
using OrbenvaileMediaTesting::DummyCard;

// The token the team fixture signs Bo in with.
constexpr const char* kBoToken = "bo-google-id-token";

constexpr unsigned long kRed = 0xd02020, kBlue = 0x2040d0, kGreen = 0x20b040;

// How much of a picture is near each colour, as a share of its pixels.
struct Colours {
    double red = 0, blue = 0, green = 0;
    std::string text() const {
        char out[96];
        std::snprintf(out, sizeof out, "red %.3f, blue %.3f, green %.3f", red, blue, green);
        return out;
    }
};
Colours coloursOf(const fs::path& picture) {
    QImage image(QString::fromStdString(picture.string()));
    Colours c;
    if (image.isNull()) return c;
    image = image.convertToFormat(QImage::Format_RGB32);
    long red = 0, blue = 0, green = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            // Through the encoder the colours move a little.
            if (r > 150 && g < 90 && b < 90) ++red;
            if (b > 150 && r < 90 && g < 120) ++blue;
            if (g > 130 && r < 90 && b < 110) ++green;
        }
    }
    const double all = static_cast<double>(image.width()) * image.height();
    return {red / all, blue / all, green / all};
}

class ShareDisplayEndToEnd : public TeamFixture {
protected:
    Node ann() const { return session_->application("Orbenvaile", app_->pid(), 5s); }
    Node bo() const { return session_->application("Orbenvaile", bo_->pid(), 5s); }

    // A picture of Ann's whole screen; its path.
    fs::path shoot(const std::string& name) {
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        const auto file = fs::path(ORBENVAILE_SCREENSHOTS) / (name + ".png");
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/import -window root '" + file.string() + "'");
        return file;
    }
    // Waits until Ann's screen shows much of `wanted` and little of the other colours; the last
    // picture is kept under `name`.
    bool annSees(const std::string& name, double Colours::*wanted, Colours& seen) {
        return waitUntil(
            [&] {
                seen = coloursOf(shoot(name));
                // Ann's own windows have a little of each colour.
                const double share = seen.*wanted;
                return share > 0.04 && (seen.red == share || seen.red < share / 5) &&
                       (seen.blue == share || seen.blue < share / 5) && (seen.green == share || seen.green < share / 5);
            },
            30s, 500ms);
    }
    // Chooses "Display <number>" in Bo's "Sharing options".
    void choose(const std::string& display, int number) {
        Node options = session_->waitFor(bo(), Role::pushButton, "Sharing options", 5s);
        ASSERT_TRUE(options && options.act()) << bo().dump();
        const std::string name = "Display " + std::to_string(number);
        Node item;
        waitUntil(
            [&] {
                item = bo().findIf([&](const Node& n) {
                    return n.role() == Role::menuItem && n.name().starts_with(name) && n.showing();
                });
                return bool(item);
            },
            10s);
        if (item && item.act()) {
            std::printf("\"%s\" chosen through the accessibility bus\n", name.c_str());
            return;
        }
        // With the menu up: quality (3 items) and frame rate (8) come first.
        std::string keys;
        for (int i = 0; i < 11 + number; ++i) keys += " Down";
        run("DISPLAY=" + display + " /usr/bin/xdotool key --delay 150" + keys + " Return");
        std::printf("\"%s\" chosen with the keys\n", name.c_str());
    }
    static std::string logOf(const AppRun& run) {
        std::ifstream in(run.home() / ".local/state/orbenvaile/logs/orbenvaile.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string boLog() const { return logOf(*bo_); }
};

TEST_F(ShareDisplayEndToEnd, TheShareSurvivesItsDisplayTurnedOffAndFollowsTheDisplayChosen) {
    std::string why;
    const auto card = DummyCard::start(why);
    if (!card) GTEST_SKIP() << why;
    ASSERT_TRUE(card->show(1, DummyCard::width)) << "a second monitor on the card";
    const auto first = card->output(0);
    ASSERT_TRUE(card->paint(0, kRed));
    card->paint(DummyCard::width, kBlue);

    ASSERT_TRUE(launch()) << state();
    ASSERT_TRUE(signIn(ann(), why)) << why;
    annItem_ = tray_->waitForItem(1s);
    ASSERT_TRUE(launchCopy(*bo_, card->display(), kBoToken, kBo.uid, boRoom_, boItem_, why)) << why;

    // Ann rings Bo, who accepts.
    openPopover(true);
    Node ring = session_->waitFor(ann(), Role::pushButton, "Ring", 40s);
    ASSERT_TRUE(ring && ring.act()) << ann().dump() << bothStates();
    Node accept = session_->waitFor(bo(), Role::pushButton, "Accept", 20s);
    ASSERT_TRUE(accept) << bo().dump() << bothStates();
    std::this_thread::sleep_for(kArmed);
    ASSERT_TRUE(accept.act());
    const auto connected = [&](const std::function<Node()>& app) {
        return waitUntil(
            [&] {
                Node o = session_->waitFor(app(), Role::pushButton, "Sharing options", 100ms);
                return o && o.enabled();
            },
            20s);
    };
    ASSERT_TRUE(connected([&] { return ann(); })) << ann().dump() << bothStates();
    openPopover(false);
    ASSERT_TRUE(connected([&] { return bo(); })) << bo().dump() << bothStates();
    // Bo's windows are up; his displays' colours go back over them.
    card->paint(0, kRed);
    card->paint(DummyCard::width, kBlue);

    // Bo shares: Ann sees his main display, the first.
    Node share = session_->waitFor(bo(), Role::pushButton, "Share your screen with everyone", 5s);
    ASSERT_TRUE(share && share.act()) << bo().dump();
    ASSERT_TRUE(session_->waitFor(bo(), Role::pushButton, "Stop sharing", 10s)) << bo().dump();
    Colours seen;
    EXPECT_TRUE(annSees("share-1-first-display", &Colours::red, seen)) << seen.text() << bothStates();
    std::printf("shared, first display: %s\n", seen.text().c_str());

    // The first display is turned off: the share goes on, on the second.
    ASSERT_TRUE(card->turnOff(0));
    EXPECT_TRUE(annSees("share-2-first-turned-off", &Colours::blue, seen)) << seen.text() << bothStates();
    std::printf("first display off: %s\n", seen.text().c_str());
    EXPECT_NE(boLog().find("screen capture stopped: display " + std::to_string(first) +
                           " is not available for capture"),
              std::string::npos)
        << boLog();
    EXPECT_TRUE(session_->waitFor(bo(), Role::pushButton, "Stop sharing", 2s)) << "still sharing\n" << bo().dump();

    // On again: new pictures still come (the second display turns green).
    ASSERT_TRUE(card->show(0, 0));
    card->paint(0, kRed);
    card->paint(DummyCard::width, kGreen);
    EXPECT_TRUE(annSees("share-3-first-back-second-green", &Colours::green, seen)) << seen.text() << bothStates();
    std::printf("first display back, second green: %s\n", seen.text().c_str());

    // Bo chooses the first display in "Sharing options", then the second: the share moves each
    // time.
    ASSERT_NO_FATAL_FAILURE(choose(card->display(), 1));
    card->paint(0, kRed);
    card->paint(DummyCard::width, kGreen);
    EXPECT_TRUE(annSees("share-4-first-chosen", &Colours::red, seen)) << seen.text() << bothStates();
    std::printf("first display chosen: %s\n", seen.text().c_str());
    ASSERT_NO_FATAL_FAILURE(choose(card->display(), 2));
    card->paint(0, kRed);
    card->paint(DummyCard::width, kGreen);
    EXPECT_TRUE(annSees("share-5-second-chosen", &Colours::green, seen)) << seen.text() << bothStates();
    std::printf("second display chosen: %s\n", seen.text().c_str());
    // Both displays turned off: the share stops, and Bo is told where his errors show.
    ASSERT_TRUE(card->turnOff(1));
    ASSERT_TRUE(card->turnOff(0));
    const std::string lost = "Screen sharing stopped: this computer has no display that can be shared.";
    EXPECT_TRUE(session_->waitFor(bo(), Role::any, lost, 20s)) << bo().dump() << bothStates();
    EXPECT_TRUE(session_->waitFor(bo(), Role::pushButton, "Share your screen with everyone", 10s)) << bo().dump();
    EXPECT_NE(boLog().find(": no display to capture"), std::string::npos) << boLog();
    // One display back on, without the colours: what Bo sees.
    ASSERT_TRUE(card->show(0, 0));
    card->unpaint();
    std::this_thread::sleep_for(2s);
    fs::create_directories(ORBENVAILE_SCREENSHOTS);
    run("DISPLAY=" + card->display() + " /usr/bin/import -window root -crop 1280x720+0+0 '" +
        (fs::path(ORBENVAILE_SCREENSHOTS) / "share-7-bo-told.png").string() + "'");

    // Each move logged as the start of a stream is.
    EXPECT_NE(boLog().find("streaming display " + std::to_string(card->output(1))), std::string::npos) << boLog();
}

}  // namespace
}  // namespace app_e2e
