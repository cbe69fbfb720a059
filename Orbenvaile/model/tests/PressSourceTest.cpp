// The consent guard and, where the display cannot tell a posted press from the person's (Wayland),
// the record of what was posted for controllers.
#include <gtest/gtest.h>

#include <functional>

#include "Orbenvaile/model/PressSource.hpp"

namespace Orbenvaile {
namespace {

struct Source final : PressSource {
    bool injected = false, followsRemote = false;
    bool currentPressIsInjected() override { return injected; }
    bool currentPressFollowsRemotePointer() override { return followsRemote; }
};

TEST(PressSource, OnlyAPressNeitherInjectedNorWhereAControllerLeftThePointerConsents) {
    Source s;
    EXPECT_TRUE(consentPressAccepted(&s));
    s.injected = true;
    EXPECT_FALSE(consentPressAccepted(&s));
    s.injected = false;
    s.followsRemote = true;
    EXPECT_FALSE(consentPressAccepted(&s));
    EXPECT_TRUE(consentPressAccepted(nullptr)) << "a view on its own";
}

// A key on a button a controller's input focused does not consent either; each refusal says its
// own reason, the injected one first.
TEST(PressSource, AKeyWhereAControllerPutTheFocusDoesNotConsentAndEachRefusalSaysWhy) {
    struct Focused final : PressSource {
        bool injected = false, pointer = false, focus = true;
        bool currentPressIsInjected() override { return injected; }
        bool currentPressFollowsRemotePointer() override { return pointer; }
        bool currentPressFollowsRemoteFocus() override { return focus; }
    } s;
    EXPECT_FALSE(consentPressAccepted(&s));
    EXPECT_STREQ(refusedPressNotice(s), remoteFocusPressNotice);
    s.pointer = true;
    EXPECT_STREQ(refusedPressNotice(s), remotePointerPressNotice);
    s.injected = true;
    EXPECT_STREQ(refusedPressNotice(s), injectedPressNotice);
}

TEST(PostedPointer, APressAtTheLastPostedPlaceOrWithAPostedButtonDownIsClaimed) {
    struct Case {
        const char* name;
        std::function<void(PostedPointer&)> posted;
        double x, y;
        bool claimed;
    };
    const Case cases[] = {
        {"nothing posted", [](PostedPointer&) {}, 300, 200, false},
        {"at the posted place", [](PostedPointer& p) { p.movedTo(300, 200); }, 300, 200, true},
        {"within the compositor's rounding", [](PostedPointer& p) { p.movedTo(300.6, 199.4); }, 300, 200, true},
        {"moved on by the person", [](PostedPointer& p) { p.movedTo(300, 200); }, 303, 200, false},
        {"an earlier posted place",
         [](PostedPointer& p) {
             p.movedTo(300, 200);
             p.movedTo(500, 400);
         },
         300, 200, false},
        {"elsewhere while a posted button is down",
         [](PostedPointer& p) {
             p.movedTo(500, 400);
             p.button(1, true);
         },
         300, 200, true},
        {"elsewhere once the posted button is up",
         [](PostedPointer& p) {
             p.movedTo(500, 400);
             p.button(1, true);
             p.button(1, false);
         },
         300, 200, false},
        {"one of two posted buttons still down",
         [](PostedPointer& p) {
             p.button(1, true);
             p.button(3, true);
             p.button(1, false);
         },
         300, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostedPointer p;
        c.posted(p);
        EXPECT_EQ(p.claims(c.x, c.y), c.claimed);
    }
}

// A controller's posted key reaches the program while the controller still holds it; the person's
// key then cannot be told from it, so any key counts as theirs while one is down.
TEST(PostedPointer, AKeyPressIsClaimedWhileAPostedKeyIsDown) {
    PostedPointer p;
    EXPECT_FALSE(p.claimsKey()) << "nothing posted";
    p.key(49, true);
    EXPECT_TRUE(p.claimsKey()) << "a posted key held";
    p.key(56, true);
    p.key(49, false);
    EXPECT_TRUE(p.claimsKey()) << "one of two posted keys still held";
    p.key(56, false);
    EXPECT_FALSE(p.claimsKey()) << "every posted key let go";
    p.button(1, true);
    p.movedTo(300, 200);
    EXPECT_FALSE(p.claimsKey()) << "pointer input leaves keys alone";
}

}  // namespace
}  // namespace Orbenvaile
