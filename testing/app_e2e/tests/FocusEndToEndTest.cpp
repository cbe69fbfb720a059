// The real program's popover on X11 when its screen changes while it shows: a team membership that
// ends, and a start that signs in from the stored sign-in into the team welcome with an invitation.
// Each time "Join" has the focus, as the accessibility tree says, and its ring shows in the X
// server's pixels, with no key pressed.
#include <signal.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "ProgramFixture.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;

class FocusEndToEnd : public ProgramFixture {
protected:
    // Ann is no longer in Design, and Bo, its admin now, invites her back.
    void outOfTheTeamAndInvited() {
        namespace fsv = orbenvaile::client;
        fsv::directory::Team team;
        team.name = "Design";
        team.admins = {"u-bo"};
        team.members = {"u-bo"};
        team.people["u-bo"] = fsv::directory::TeamPerson{"bo@example.com", "Bo Berg"};
        accounts_.put_document("groups/t1", fsv::firestore::encode_fields(fsv::directory::team_fields(team)));
        const auto text = [](std::string t) { return fsv::FirestoreValue{fsv::FirestoreValue::String{std::move(t)}}; };
        fsv::Fields invite;
        invite.emplace("group", text("t1"));
        invite.emplace("groupName", text("Design"));
        invite.emplace("invitedBy", text("u-bo"));
        invite.emplace("invitedByEmail", text("bo@example.com"));
        accounts_.put_document("invites/" + *kAnn.email + "/groups/t1", fsv::firestore::encode_fields(invite));
    }

    // A picture of the X server under the screenshot folder; its path.
    fs::path shoot(const std::string& name) {
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        const auto file = fs::path(ORBENVAILE_SCREENSHOTS) / (name + ".png");
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/import -window root '" + file.string() + "'");
        return file;
    }

    // The pixels of a ring around `box` in the picture: along the line 2 pixels outside it, those
    // that stand out from the point 4 pixels further out.
    static int ringPixelsAround(const fs::path& picture, const Node::Box& box) {
        const QImage shot = QImage(QString::fromStdString(picture.string())).convertToFormat(QImage::Format_RGB32);
        const QRect control(box.x, box.y, box.width, box.height);
        const QRect line = control.adjusted(-2, -2, 2, 2), beyond = control.adjusted(-6, -6, 6, 6);
        const auto apart = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        };
        int marked = 0;
        const auto count = [&](QPoint on, QPoint out) {
            if (shot.rect().contains(on) && shot.rect().contains(out) && apart(shot.pixel(on), shot.pixel(out)) > 40)
                ++marked;
        };
        for (int x = line.left(); x <= line.right(); ++x) {
            count({x, line.top()}, {x, beyond.top()});
            count({x, line.bottom()}, {x, beyond.bottom()});
        }
        for (int y = line.top() + 1; y < line.bottom(); ++y) {
            count({line.left(), y}, {beyond.left(), y});
            count({line.right(), y}, {beyond.right(), y});
        }
        return marked;
    }

    // "Join" shows with the focus, and its ring in the pixels; what was wrong, else empty.
    std::string joinFocusedAndRinged(const Node& app, const std::string& shot) {
        Node join = session_->waitFor(app, Role::pushButton, "Join", 60s);
        if (!join || !waitUntil([&] { return join.showing(); }, 10s)) {
            shoot(shot);
            return "no \"Join\" shows:\n" + app.dump();
        }
        // The screen is drawn at once with its focus: a little while for the bus to tell.
        const bool focused = waitUntil([&] { return join.focused(); }, 5s, 100ms);
        Node::Box box = join.extents();
        int ring = 0;
        // The ring is drawn with the focus; the X server shows it a frame later.
        waitUntil([&] { return (ring = ringPixelsAround(shoot(shot), box)) >= box.width + box.height; }, 5s, 200ms);
        if (!focused) {
            Node focus = app.findIf([](const Node& n) { return n.focused(); });
            return "\"Join\" has no focus; it is on " + (focus ? "\"" + focus.name() + "\"" : std::string("nothing"));
        }
        if (ring < box.width + box.height)
            return "only " + std::to_string(ring) + " pixels of a ring around \"Join\" at (" + std::to_string(box.x) +
                   ", " + std::to_string(box.y) + ") " + std::to_string(box.width) + "x" + std::to_string(box.height);
        return {};
    }
};

TEST_F(FocusEndToEnd, TheTeamWelcomeThatReplacesTheScreenShownHasJoinFocusedAndRinged) {
    Node app = launch();
    ASSERT_TRUE(app) << state();
    std::string why;
    // Signed in from the popover, which stays open on the main screen.
    ASSERT_TRUE(signIn(app, why)) << why;
    ASSERT_TRUE(session_->waitFor(app, Role::label, "Design", 30s)) << app.dump();

    // The membership ends while the popover shows.
    outOfTheTeamAndInvited();
    EXPECT_EQ(joinFocusedAndRinged(app, "focus-x11-join-after-the-team-ended"), "") << "the team membership ended";

    // A restart signs in from the stored sign-in; the popover, opened at once, shows "Connecting..."
    // and then the team welcome.
    app_->stop(SIGTERM);
    app = launch();
    ASSERT_TRUE(app) << state();
    ASSERT_TRUE(tray_->click("Open Orbenvaile", why)) << why;
    EXPECT_EQ(joinFocusedAndRinged(app, "focus-x11-join-after-the-stored-sign-in"), "")
        << "signed in from the stored sign-in";
    EXPECT_EQ(browserVisits(), 1);
}

}  // namespace
}  // namespace app_e2e
