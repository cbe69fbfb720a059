// A screen shared in a call that stops: Ann's copy and Bo's, each on an X server of its own, in a
// call that Ann rang Bo for, so Bo's computer carries it. Bo shares and presses "Stop sharing":
// Ann's window of his screen goes and her call strip no longer says he is sharing. Then Ann, whose
// computer does not carry the call, shares and stops: Bo's window of her screen no longer shows it
// and his strip no longer says she is sharing.
#include <optional>
#include <thread>

#include "TeamFixture.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;

class CallShareEndToEnd : public TeamFixture {
protected:
    void SetUp() override {
        boOwnDisplay_ = true;
        TeamFixture::SetUp();
    }

    // The copies' trees, asked for again each time: a node kept across windows may go stale.
    Node ann() const { return session_->application("Orbenvaile", app_->pid(), 5s); }
    Node bo() const { return session_->application("Orbenvaile", bo_->pid(), 5s); }
    Node of(bool ofAnn) const { return ofAnn ? ann() : bo(); }

    // A picture of a whole X server under the screenshot folder.
    static void shoot(const std::string& display, const std::string& name) {
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        run("DISPLAY=" + display + " /usr/bin/import -window root '" +
            (fs::path(ORBENVAILE_SCREENSHOTS) / (name + ".png")).string() + "'");
    }

    // A showing node whose name holds `text`.
    static Node showingWith(const Node& app, const std::string& text) {
        return app ? app.findIf([&](const Node& n) { return n.showing() && n.name().find(text) != std::string::npos; })
                   : Node();
    }
    // The copy shows the other's screen: a viewer window ("Mode: …") that is not waiting.
    bool watching(bool ofAnn, const std::string& sharer) const {
        const Node app = of(ofAnn);
        return showingWith(app, "Mode: ") && !showingWith(app, "Waiting for screen share from " + sharer) &&
               !showingWith(app, "The session has ended.");
    }
    // Whether the copy's call strip, shown in its popover (opened again when it closed), names
    // `sharer` ("<name> is sharing", also in its share button); none while no strip shows.
    std::optional<bool> saysSharing(bool ofAnn, const std::string& sharer) {
        const Node app = of(ofAnn);
        if (!showingWith(app, "End call")) {
            openPopover(ofAnn);
            return std::nullopt;
        }
        return bool(showingWith(app, sharer + " is sharing"));
    }

    // The sharer presses the real share control of its strip, the other copy comes to show the
    // picture and name the sharer; the sharer then presses "Stop sharing".
    void shareThenStop(bool annShares, const std::string& step) {
        const std::string sharer = label(annShares ? kAnn : kBo);
        const bool viewerIsAnn = !annShares;
        const std::string viewerDisplay = viewerIsAnn ? xvfb_->display() : boDisplay();
        // The share control, also where the strip still names an earlier sharer ("<name> is
        // sharing: take over with your screen").
        Node share;
        waitUntil(
            [&] {
                share = of(annShares).findIf([](const Node& n) {
                    return n.role() == Role::pushButton &&
                           (n.name() == "Share your screen with everyone" ||
                            n.name().ends_with(" is sharing: take over with your screen"));
                });
                return bool(share);
            },
            10s);
        ASSERT_TRUE(share && share.act()) << of(annShares).dump();
        ASSERT_TRUE(session_->waitFor(of(annShares), Role::pushButton, "Stop sharing", 10s)) << of(annShares).dump();
        EXPECT_TRUE(waitUntil([&] { return watching(viewerIsAnn, sharer); }, 30s, 250ms))
            << of(viewerIsAnn).dump() << bothStates();
        EXPECT_TRUE(waitUntil([&] { return saysSharing(viewerIsAnn, sharer) == true; }, 15s, 500ms))
            << of(viewerIsAnn).dump();
        std::this_thread::sleep_for(1s);  // a few pictures in
        shoot(viewerDisplay, step + "-shared");

        Node stop = session_->waitFor(of(annShares), Role::pushButton, "Stop sharing", 5s);
        ASSERT_TRUE(stop && stop.act()) << of(annShares).dump();
        ASSERT_TRUE(session_->waitFor(of(annShares), Role::pushButton, "Share your screen with everyone", 10s))
            << of(annShares).dump();
        EXPECT_TRUE(waitUntil([&] { return !watching(viewerIsAnn, sharer); }, 15s, 250ms))
            << "still shows " << sharer << "'s screen\n"
            << of(viewerIsAnn).dump() << bothStates();
        EXPECT_TRUE(waitUntil([&] { return saysSharing(viewerIsAnn, sharer) == false; }, 15s, 500ms))
            << "still says " << sharer << " is sharing\n"
            << of(viewerIsAnn).dump();
        std::this_thread::sleep_for(1s);
        shoot(viewerDisplay, step + "-stopped");
        // Still in the call.
        EXPECT_TRUE(session_->waitFor(of(viewerIsAnn), Role::pushButton, "End call", 2s)) << of(viewerIsAnn).dump();
    }
};

TEST_F(CallShareEndToEnd, WhenTheSharerStopsTheOtherDropsThePictureAndTheSharer) {
    std::string why;
    ASSERT_TRUE(launch()) << state();
    ASSERT_TRUE(signIn(ann(), why)) << why;
    ASSERT_TRUE(launchBo(why)) << why;
    // Bo's settings window open: his screen shows something to share.
    ASSERT_TRUE(trayClick(false, "Settings…", why)) << why;
    ASSERT_TRUE(session_->waitFor(bo(), Role::any, "Orbenvaile Settings", 15s)) << bo().dump();

    // Ann rings Bo, who accepts: his computer carries the call.
    openPopover(true);
    Node ring = session_->waitFor(ann(), Role::pushButton, "Ring", 40s);
    ASSERT_TRUE(ring && ring.act()) << ann().dump() << bothStates();
    Node accept = session_->waitFor(bo(), Role::pushButton, "Accept", 20s);
    ASSERT_TRUE(accept) << bo().dump() << bothStates();
    std::this_thread::sleep_for(kArmed);
    ASSERT_TRUE(accept.act());
    const auto connected = [&](bool ofAnn) {
        return waitUntil(
            [&] {
                Node o = session_->waitFor(of(ofAnn), Role::pushButton, "Sharing options", 100ms);
                return o && o.enabled();
            },
            20s);
    };
    ASSERT_TRUE(connected(true)) << ann().dump() << bothStates();
    openPopover(false);
    ASSERT_TRUE(connected(false)) << bo().dump() << bothStates();

    {
        SCOPED_TRACE("Bo, who carries the call, shares and stops");
        ASSERT_NO_FATAL_FAILURE(shareThenStop(false, "call-share-1-bo-carries"));
    }
    {
        SCOPED_TRACE("Ann, who does not carry the call, shares and stops");
        ASSERT_NO_FATAL_FAILURE(shareThenStop(true, "call-share-2-ann-joins"));
    }
}

}  // namespace
}  // namespace app_e2e
