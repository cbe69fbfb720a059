// Two colleagues watch one computer at once: Bo's, on an X server of its own, watched by Ann and
// by Cy, each on an X server of their own, all three in one team. Bo's copy knows both by their
// device keys and has no verified e-mail for either: each request window and each viewer card at
// Bo's must still name its own person, as his People list does, and "Give control" on a card must
// reach the viewer that card names and no other. A card follows the directory: a colleague the
// team names only after he watches is named by the read that comes then.
#include <thread>

#include "TeamFixture.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;

const orbenvaile::standin::User kCy{"u-cy", "cy@example.com", "Cy Ray", true};
constexpr const char* kCyToken = "cy-google-id-token";

class ViewerNamesEndToEnd : public TeamFixture {
protected:
    void SetUp() override {
        boOwnDisplay_ = true;
        TeamFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Cy joins Ann and Bo's team.
        accounts_.add_provider_token("google.com", kCyToken, kCy);
        putTeam(true);
    }

    // Ann, Bo and Cy's team; `cyNamed` false: the team's entry for Cy names him by nothing.
    void putTeam(bool cyNamed) {
        orbenvaile::client::directory::Team team;
        team.name = "Design";
        team.admins = {kAnn.uid};
        team.members = {kAnn.uid, kBo.uid, kCy.uid};
        for (const auto* user : {&kAnn, &kBo, &kCy})
            team.people[user->uid] = orbenvaile::client::directory::TeamPerson{*user->email, *user->display_name};
        if (!cyNamed) team.people[kCy.uid] = {};
        accounts_.put_document("groups/t1", orbenvaile::client::firestore::encode_fields(
                                                orbenvaile::client::directory::team_fields(team)));
    }

    // The copies' trees, asked for again each time: a node kept across windows may go stale.
    Node ann() const { return session_->application("Orbenvaile", app_->pid(), 5s); }
    Node bo() const { return session_->application("Orbenvaile", bo_->pid(), 5s); }
    Node cy() const { return session_->application("Orbenvaile", cy_->pid(), 5s); }
    Node waitFor(const Node& app, Role role, const std::string& name, std::chrono::milliseconds t = 15s) const {
        return session_->waitFor(app, role, name, t);
    }

    // A picture of a whole X server, under the screenshot folder.
    static void shoot(const std::string& display, const std::string& name) {
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        run("DISPLAY=" + display + " /usr/bin/import -window root '" +
            (fs::path(ORBENVAILE_SCREENSHOTS) / ("names-" + name + ".png")).string() + "'");
    }

    // A showing node of `app` whose name starts with `prefix`, once one shows.
    static Node showingPrefix(const std::function<Node()>& app, const std::string& prefix,
                              std::chrono::milliseconds t) {
        Node found;
        waitUntil(
            [&] {
                const Node root = app();
                found = root ? root.findIf([&](const Node& n) { return n.showing() && n.name().starts_with(prefix); })
                             : Node();
                return bool(found);
            },
            t);
        return found;
    }

    // Bo's viewer card that names `name`: the box holding the label with that name and the
    // button "Stop <name> watching".
    Node card(const std::string& name) const {
        const Node app = bo();
        return app ? app.findIf([&](const Node& n) {
            bool named = false, stop = false;
            for (const Node& c : n.children()) {
                named = named || (c.role() == Role::label && c.name() == name);
                stop = stop || (c.role() == Role::pushButton && c.name() == "Stop " + name + " watching");
            }
            return named && stop;
        })
                   : Node();
    }
    // The texts of a card's labels and buttons, for what a test saw.
    static std::string texts(const Node& box) {
        std::string out;
        for (const Node& c : box.children())
            if (!c.name().empty()) out += (out.empty() ? "" : " | ") + c.name();
        return out;
    }

    // The viewer `app` asks to see Bo's screen from his row of its main window.
    bool asksForBosScreen(const std::function<Node()>& app, const std::string& trayItem) {
        tray_->use(trayItem);
        std::string w;
        if (!tray_->click("Open Orbenvaile", w)) return false;
        Node ask;
        waitUntil(
            [&] {
                const Node root = app();
                Node boRow = root ? root.find(Role::any, label(kBo)) : Node();
                ask = boRow ? boRow.find(Role::pushButton, "Ask to see their screen (they must accept)") : Node();
                return bool(ask);
            },
            30s);
        return ask && ask.act();
    }

    // Bo's request window names `who` (and nobody by an account id), and he allows viewing; the
    // viewer's window then shows his screen.
    void boAllowsViewing(const orbenvaile::standin::User& who, const std::function<Node()>& viewer,
                         const std::string& shot) {
        Node window = waitFor(bo(), Role::any, "Screen Request", 20s);
        ASSERT_TRUE(window) << "Bo was not asked about " << who.uid << bothStates();
        Node name = waitFor(window, Role::label, label(who), 5s);
        std::string shown;
        window.findIf([&](const Node& n) {
            if (n.role() == Role::label && n.showing()) shown += "[" + n.name() + "] ";
            return false;
        });
        shoot(boDisplay(), shot);
        EXPECT_TRUE(name) << "the request window does not name " << label(who) << ": it shows " << shown;
        EXPECT_EQ(shown.find("Account "), std::string::npos) << shown;
        Node allow = waitFor(window, Role::pushButton, "Allow viewing", 2s);
        ASSERT_TRUE(allow) << window.dump();
        std::this_thread::sleep_for(kArmed);
        ASSERT_TRUE(allow.act());
        ASSERT_TRUE(waitFor(viewer(), Role::pushButton, "Mode: View Only", 30s)) << viewer().dump() << bothStates();
    }

    // The viewer switches its window to "View & Control" through the mode button's menu; Bo lets
    // it view only, so its window says control was refused.
    void asksForControl(const std::function<Node()>& viewer, const std::string& who) {
        Node mode = waitFor(viewer(), Role::pushButton, "Mode: View Only", 5s);
        ASSERT_TRUE(mode) << viewer().dump();
        mode.act({"ShowMenu", "Press"});
        Node item;
        waitUntil(
            [&] {
                Node fresh = waitFor(viewer(), Role::pushButton, "Mode: View Only", 1s);
                item = fresh ? fresh.findIf([](const Node& n) {
                    return n.role() == Role::menuItem && n.name().starts_with("View & Control") && n.showing();
                })
                             : Node();
                return bool(item);
            },
            10s);
        ASSERT_TRUE(item && item.act()) << who << ": no \"View & Control\" in the mode menu\n" << viewer().dump();
        ASSERT_TRUE(waitFor(viewer(), Role::pushButton, "Mode: View & Control", 10s)) << viewer().dump();
        EXPECT_TRUE(showingPrefix(viewer, "Control refused: ", 15s)) << who << "'s window\n" << viewer().dump();
    }

    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> cyX_;
    std::unique_ptr<AppRun> cy_;
    std::string cyItem_;
};

TEST_F(ViewerNamesEndToEnd, EachCardAndRequestNamesItsOwnColleagueAndGiveControlReachesTheOneNamed) {
    std::string why;
    ASSERT_TRUE(launch()) << state();
    ASSERT_TRUE(signIn(ann(), why)) << why;
    ASSERT_TRUE(launchBo(why)) << why;
    cyX_ = OrbenvaileMediaTesting::Xvfb::start(1024, 640, why);
    if (!cyX_) GTEST_SKIP() << why;
    cy_ = std::make_unique<AppRun>(folder_.path() / "cy", backend_, bundle_);
    std::unique_ptr<SoundRoom> noRoom;
    ASSERT_TRUE(launchCopy(*cy_, cyX_->display(), kCyToken, kCy.uid, noRoom, cyItem_, why)) << why;
    const auto annApp = [&] { return ann(); };
    const auto cyApp = [&] { return cy(); };

    // Ann asks, then Cy: each request window at Bo's names the one who asks.
    ASSERT_TRUE(asksForBosScreen(annApp, annItem_)) << ann().dump();
    ASSERT_NO_FATAL_FAILURE(boAllowsViewing(kAnn, annApp, "01-bo-request-from-ann"));
    ASSERT_TRUE(asksForBosScreen(cyApp, cyItem_)) << cy().dump();
    ASSERT_NO_FATAL_FAILURE(boAllowsViewing(kCy, cyApp, "02-bo-request-from-cy"));

    // Both watch; each asks for control, and Bo lets each view only.
    ASSERT_NO_FATAL_FAILURE(asksForControl(annApp, "Ann"));
    ASSERT_NO_FATAL_FAILURE(asksForControl(cyApp, "Cy"));

    // Bo's main window: a card for each, each naming its own person, none "Someone".
    openPopover(false);
    Node annCard, cyCard;
    waitUntil([&] { return (annCard = card(label(kAnn))) && (cyCard = card(label(kCy))); }, 20s);
    shoot(boDisplay(), "03-bo-cards");
    ASSERT_TRUE(annCard) << "no card names Ann\n" << bo().dump(0, 800);
    ASSERT_TRUE(cyCard) << "no card names Cy\n" << bo().dump(0, 800);
    EXPECT_TRUE(texts(annCard).find("Colleague") != std::string::npos) << texts(annCard);
    EXPECT_TRUE(texts(cyCard).find("Colleague") != std::string::npos) << texts(cyCard);
    EXPECT_FALSE(bo().findIf([](const Node& n) { return n.showing() && n.name() == "Someone"; })) << bo().dump(0, 800);

    // "Give control" on Cy's card: Cy's window says he controls Bo's Mac; Ann's still says no.
    Node give = cyCard.find(Role::pushButton, "Give control");
    ASSERT_TRUE(give) << texts(cyCard);
    ASSERT_TRUE(give.act());
    Node granted = showingPrefix(cyApp, "You control ", 20s);
    shoot(cyX_->display(), "04-cy-given-control");
    shoot(xvfb_->display(), "05-ann-still-view-only");
    EXPECT_TRUE(granted) << "Cy was not given control\n" << cy().dump();
    EXPECT_TRUE(showingPrefix(annApp, "Control refused: ", 2s)) << "Ann's window\n" << ann().dump();
    EXPECT_FALSE(showingPrefix(annApp, "You control ", 2s)) << "Ann was given control: she is not the one named";
    openPopover(false);
    waitUntil([&] { return (cyCard = card(label(kCy))) && cyCard.find(Role::pushButton, "View only"); }, 10s);
    annCard = card(label(kAnn));
    shoot(boDisplay(), "06-bo-cards-after-give-control");
    EXPECT_TRUE(cyCard && cyCard.find(Role::pushButton, "View only")) << (cyCard ? texts(cyCard) : "no card for Cy");
    EXPECT_TRUE(annCard && annCard.find(Role::pushButton, "Give control"))
        << (annCard ? texts(annCard) : "no card for Ann");

    if (HasFailure()) std::printf("%s\n== Cy's copy ==\n%s\n", bothStates().c_str(), cy_->output().c_str());
}

// Cy asks before his team names him: Bo's request window and card name him by his account. Once
// the team gives his e-mail, Bo's next read of the directory names the card by it.
TEST_F(ViewerNamesEndToEnd, ACardTakesTheNameOfTheReadAfterTheViewer) {
    putTeam(false);
    std::string why;
    ASSERT_TRUE(launch()) << state();
    ASSERT_TRUE(signIn(ann(), why)) << why;
    ASSERT_TRUE(launchBo(why)) << why;
    cyX_ = OrbenvaileMediaTesting::Xvfb::start(1024, 640, why);
    if (!cyX_) GTEST_SKIP() << why;
    cy_ = std::make_unique<AppRun>(folder_.path() / "cy", backend_, bundle_);
    std::unique_ptr<SoundRoom> noRoom;
    ASSERT_TRUE(launchCopy(*cy_, cyX_->display(), kCyToken, kCy.uid, noRoom, cyItem_, why)) << why;
    const auto cyApp = [&] { return cy(); };
    const std::string byAccount = "Account " + kCy.uid;

    ASSERT_TRUE(asksForBosScreen(cyApp, cyItem_)) << cy().dump();
    Node window = waitFor(bo(), Role::any, "Screen Request", 20s);
    ASSERT_TRUE(window) << "Bo was not asked about Cy" << bothStates();
    EXPECT_TRUE(waitFor(window, Role::label, byAccount, 5s)) << window.dump();
    shoot(boDisplay(), "07-bo-request-before-cy-is-named");
    Node allow = waitFor(window, Role::pushButton, "Allow viewing", 2s);
    ASSERT_TRUE(allow) << window.dump();
    std::this_thread::sleep_for(kArmed);
    ASSERT_TRUE(allow.act());
    ASSERT_TRUE(waitFor(cyApp(), Role::pushButton, "Mode: View Only", 30s)) << cy().dump() << bothStates();

    openPopover(false);
    Node before;
    waitUntil([&] { return bool(before = card(byAccount)); }, 20s);
    shoot(boDisplay(), "08-bo-card-before-cy-is-named");
    ASSERT_TRUE(before) << "no card names " << byAccount << "\n" << bo().dump(0, 800);

    // The team names Cy now; Bo's window shows, so his copy reads the directory every few seconds.
    putTeam(true);
    Node after;
    waitUntil([&] { return bool(after = card(label(kCy))); }, 30s);
    shoot(boDisplay(), "09-bo-card-after-cy-is-named");
    EXPECT_TRUE(after) << "the card still reads " << (card(byAccount) ? byAccount : "something else") << "\n"
                       << bo().dump(0, 800);
    EXPECT_FALSE(card(byAccount)) << bo().dump(0, 800);
    if (after) {
        EXPECT_TRUE(texts(after).find("Colleague") != std::string::npos) << texts(after);
    }

    if (HasFailure()) std::printf("%s\n== Cy's copy ==\n%s\n", bothStates().c_str(), cy_->output().c_str());
}

}  // namespace
}  // namespace app_e2e
