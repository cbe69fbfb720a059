// A screen shown from a computer with two displays: Bo's copy on Xorg's dummy card with two
// outputs driven (1024x768 red, then 1280x800 blue), Ann's on the fixture's X server (1280x800).
// In a call Bo carries, Bo shares: a display chosen in "Sharing options" while he shares changes
// nothing until the next share; the display he shares turned off, the share goes on on the other
// at that display's own size; with both turned off the share stops and Bo is told there is no
// display, and Ann's window and call strip drop his share. Viewing Bo's computer outside a
// call, Ann is told her session ended when his displays all go off, rather than left with a
// frozen picture.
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

// Bo's displays: the first 1024x768 and red, the second 1280x800 and blue, beside it.
constexpr int kFirstW = 1024, kFirstH = 768, kSecondW = 1280, kSecondH = 800;

TEST_F(ShareDisplayEndToEnd, TheShareMovesToTheOtherDisplayAtItsSizeAndAChoiceWaitsForTheNextShare) {
    std::string why;
    const auto card = DummyCard::start(why);
    if (!card) GTEST_SKIP() << why;
    ASSERT_TRUE(card->show(0, 0, kFirstW, kFirstH)) << "the first monitor at 1024x768";
    ASSERT_TRUE(card->show(1, kFirstW, kSecondW, kSecondH)) << "a second monitor at 1280x800";
    const auto first = card->output(0), second = card->output(1);
    const auto paintBoth = [&](unsigned long one, unsigned long two) {
        card->paint(0, one, kFirstW, kFirstH);
        card->paint(kFirstW, two, kSecondW, kSecondH);
    };
    paintBoth(kRed, kBlue);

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
    paintBoth(kRed, kBlue);

    // Bo shares: Ann sees his main display, the first, at its size.
    Node share = session_->waitFor(bo(), Role::pushButton, "Share your screen with everyone", 5s);
    ASSERT_TRUE(share && share.act()) << bo().dump();
    ASSERT_TRUE(session_->waitFor(bo(), Role::pushButton, "Stop sharing", 10s)) << bo().dump();
    Colours seen;
    EXPECT_TRUE(annSees("share-1-first-display", &Colours::red, seen)) << seen.text() << bothStates();
    std::printf("shared, first display: %s\n", seen.text().c_str());
    const auto annReceives = [&](unsigned long display, int w, int h) {
        const std::string line =
            ": stream " + std::to_string(w) + "x" + std::to_string(h) + " of display " + std::to_string(display) + "\n";
        return waitUntil([&] { return logOf(*app_).find(line) != std::string::npos; }, 20s);
    };
    EXPECT_TRUE(annReceives(first, kFirstW, kFirstH)) << logOf(*app_);

    // "Display 2" chosen while he shares: nothing that runs moves.
    ASSERT_NO_FATAL_FAILURE(choose(card->display(), 2));
    paintBoth(kRed, kBlue);
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(annSees("share-2-second-chosen-nothing-moves", &Colours::red, seen)) << seen.text() << bothStates();
    std::printf("second display chosen while sharing: %s\n", seen.text().c_str());
    EXPECT_EQ(boLog().find("streaming display " + std::to_string(second)), std::string::npos) << boLog();

    // The first display is turned off: the share goes on, on the second, at the second's own size.
    ASSERT_TRUE(card->turnOff(0));
    EXPECT_TRUE(annSees("share-3-first-turned-off", &Colours::blue, seen)) << seen.text() << bothStates();
    std::printf("first display off: %s\n", seen.text().c_str());
    EXPECT_NE(
        boLog().find("screen capture stopped: display " + std::to_string(first) + " is not available for capture"),
        std::string::npos)
        << boLog();
    EXPECT_NE(boLog().find("streaming display " + std::to_string(second) + " 1280x800 "), std::string::npos) << boLog();
    EXPECT_TRUE(annReceives(second, kSecondW, kSecondH)) << logOf(*app_);
    EXPECT_TRUE(session_->waitFor(bo(), Role::pushButton, "Stop sharing", 2s)) << "still sharing\n" << bo().dump();

    // On again, and "Display 1" chosen: the share stays on the second (new pictures still come:
    // it turns green) until Bo shares again, which starts on the first.
    ASSERT_TRUE(card->show(0, 0, kFirstW, kFirstH));
    ASSERT_NO_FATAL_FAILURE(choose(card->display(), 1));
    paintBoth(kRed, kGreen);
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(annSees("share-4-first-chosen-second-goes-on", &Colours::green, seen)) << seen.text() << bothStates();
    std::printf("first display back and chosen while sharing: %s\n", seen.text().c_str());
    Node stop = session_->waitFor(bo(), Role::pushButton, "Stop sharing", 5s);
    ASSERT_TRUE(stop && stop.act()) << bo().dump();
    share = session_->waitFor(bo(), Role::pushButton, "Share your screen with everyone", 10s);
    ASSERT_TRUE(share && share.act()) << bo().dump();
    paintBoth(kRed, kGreen);
    EXPECT_TRUE(annSees("share-5-next-share-on-the-first", &Colours::red, seen)) << seen.text() << bothStates();
    std::printf("shared again: %s\n", seen.text().c_str());

    // Both displays turned off: the share stops, and Bo is told there is no display.
    ASSERT_TRUE(card->turnOff(1));
    ASSERT_TRUE(card->turnOff(0));
    const std::string lost = "Screen sharing stopped: this computer has no display that can be shared.";
    EXPECT_TRUE(session_->waitFor(bo(), Role::any, lost, 20s)) << bo().dump() << bothStates();
    EXPECT_TRUE(session_->waitFor(bo(), Role::pushButton, "Share your screen with everyone", 10s)) << bo().dump();
    EXPECT_NE(boLog().find(": no display to capture"), std::string::npos) << boLog();
    // Ann is told too: Bo's picture goes from her screen and her strip stops saying he shares.
    const auto annShows = [&](const std::string& text) {
        const Node app = ann();
        return app &&
               bool(app.findIf([&](const Node& n) { return n.showing() && n.name().find(text) != std::string::npos; }));
    };
    const std::string sharer = label(kBo);
    EXPECT_TRUE(waitUntil(
        [&] {
            return !annShows("Mode: ") || annShows("Waiting for screen share from " + sharer) ||
                   annShows("The session has ended.");
        },
        15s, 250ms))
        << "Ann still shows " << sharer << "'s screen\n"
        << ann().dump() << bothStates();
    EXPECT_TRUE(waitUntil(
        [&] {
            if (!annShows("End call")) {
                openPopover(true);
                return false;
            }
            return !annShows(sharer + " is sharing");
        },
        15s, 500ms))
        << "Ann's strip still says " << sharer << " is sharing\n"
        << ann().dump();
    shoot("share-8-ann-told");
    // One display back on, without the colours: what Bo sees.
    ASSERT_TRUE(card->show(0, 0));
    card->unpaint();
    std::this_thread::sleep_for(2s);
    fs::create_directories(ORBENVAILE_SCREENSHOTS);
    run("DISPLAY=" + card->display() + " /usr/bin/import -window root -crop 1280x720+0+0 '" +
        (fs::path(ORBENVAILE_SCREENSHOTS) / "share-7-bo-told.png").string() + "'");
}

// Ann watches Bo's computer, not in a call; Bo's displays all go off. Her window says the session
// ended and why, instead of keeping the last picture while her input would still steer his screen.
TEST_F(ShareDisplayEndToEnd, APlainViewerIsToldItsSessionEndedWhenEveryDisplayGoesOff) {
    std::string why;
    const auto card = DummyCard::start(why);
    if (!card) GTEST_SKIP() << why;
    ASSERT_TRUE(card->show(1, DummyCard::width)) << "a second monitor on the card";
    card->paint(0, kRed);
    card->paint(DummyCard::width, kBlue);

    ASSERT_TRUE(launch()) << state();
    ASSERT_TRUE(signIn(ann(), why)) << why;
    annItem_ = tray_->waitForItem(1s);
    ASSERT_TRUE(launchCopy(*bo_, card->display(), kBoToken, kBo.uid, boRoom_, boItem_, why)) << why;

    // Ann asks to see Bo's screen from his row; Bo lets her.
    openPopover(true);
    Node ask;
    ASSERT_TRUE(waitUntil(
        [&] {
            Node boRow = ann().find(Role::any, label(kBo));
            ask = boRow ? boRow.find(Role::pushButton, "Ask to see their screen (they must accept)") : Node();
            return bool(ask);
        },
        40s))
        << ann().dump() << bothStates();
    ASSERT_TRUE(ask.act());
    Node allow = session_->waitFor(bo(), Role::pushButton, "Allow viewing", 20s);
    ASSERT_TRUE(allow) << bo().dump() << bothStates();
    std::this_thread::sleep_for(kArmed);
    ASSERT_TRUE(allow.act());
    ASSERT_TRUE(session_->waitFor(ann(), Role::pushButton, "Mode: View Only", 30s)) << ann().dump() << bothStates();
    card->paint(0, kRed);
    card->paint(DummyCard::width, kBlue);
    Colours seen;
    EXPECT_TRUE(annSees("plain-1-ann-views-bo", &Colours::red, seen)) << seen.text() << bothStates();

    // Both of Bo's displays go off: Ann's window says the session ended, and why.
    ASSERT_TRUE(card->turnOff(1));
    ASSERT_TRUE(card->turnOff(0));
    const std::string reason = "the computer has no display that can be shared";
    Node told;
    waitUntil(
        [&] {
            told =
                ann().findIf([&](const Node& n) { return n.showing() && n.name().find(reason) != std::string::npos; });
            return bool(told);
        },
        30s);
    std::this_thread::sleep_for(1s);  // the window drawn as it now reads
    shoot("plain-2-ann-told-session-ended");
    ASSERT_TRUE(told) << ann().dump() << bothStates();
    std::printf("Ann's window says: %s\n", told.name().c_str());
    EXPECT_NE(boLog().find(": no display to capture"), std::string::npos) << boLog();
    EXPECT_NE(logOf(*app_).find(" closed: the Mac has no display that can be shared"), std::string::npos)
        << logOf(*app_);
}

}  // namespace
}  // namespace app_e2e
