#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Orbenvaile/model/Core.hpp"
#include "Orbenvaile/model/Observable.hpp"

namespace Orbenvaile {
namespace {

TEST(Values, RecordsDifferOnEveryFieldTheEdgeCasesName) {
    SessionSnapshot s1;
    s1.members = {{"u1", "a@x", "A", TeamRole::admin, {}}, {"u2", "b@x", "B", TeamRole::member, {}}};
    s1.pendingInvites = {"p@x", "q@x"};
    s1.invites = {{"t1", "T1", {}}, {"t2", "T2", {}}};
    s1.account = Account{"u1", "A", "a@x", {}, SignInProvider::apple};

    struct Case {
        const char* name;
        std::function<bool()> equal;
        bool expected;
    };
    auto swapped = [&](auto member) {
        SessionSnapshot s2 = s1;
        std::swap((s2.*member)[0], (s2.*member)[1]);
        return s1 == s2;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"members reordered", [&] { return swapped(&SessionSnapshot::members); }, false},
        {"pendingInvites reordered", [&] { return swapped(&SessionSnapshot::pendingInvites); }, false},
        {"invites reordered", [&] { return swapped(&SessionSnapshot::invites); }, false},
        {"account photoURL absent vs present",
         [&] {
             SessionSnapshot s2 = s1;
             s2.account->photoURL = "https://x/p.png";
             return s1 == s2;
         },
         false},
        {"initial equals initial", [] { return SessionSnapshot::initial() == SessionSnapshot{}; }, true},
        {"connectedAt both absent", [] { return CallSnapshot::idle() == CallSnapshot::idle(); }, true},
        {"connectedAt absent vs present",
         [] {
             CallSnapshot c = CallSnapshot::idle();
             c.connectedAt = WallTime{};
             return c == CallSnapshot::idle();
         },
         false},
        {"share settings with NaN fps", [&] { return ShareSettings{VideoQuality::high, nan, 0} == ShareSettings{VideoQuality::high, nan, 0}; }, false},
        {"hosting differs only in alwaysAllowed",
         [] {
             HostingSnapshot a, b;
             b.alwaysAllowed = {{"c1", "Carol", {}}};
             return a == b;
         },
         false},
        {"person differs only in isOnline", [] { Person a, b; b.isOnline = true; return a == b; }, false},
        {"person differs only in appBuild", [] { Person a, b; b.appBuild = "42"; return a == b; }, false},
        {"denied with different reasons", [] { return ControlStatus::denied("a") == ControlStatus::denied("b"); }, false},
        {"off equals off", [] { return ControlStatus::off() == ControlStatus::off(); }, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.equal(), c.expected) << c.name;
}

TEST(Values, VideoQualityStoredKeysReadBackOnlyExactly) {
    const std::pair<std::optional<std::string>, VideoQuality> cases[] = {
        {"low", VideoQuality::low},     {"medium", VideoQuality::medium}, {"high", VideoQuality::high},
        {std::nullopt, VideoQuality::high}, {"", VideoQuality::high},     {"Medium", VideoQuality::high},
        {"LOW", VideoQuality::high},    {"ultra", VideoQuality::high},
    };
    for (const auto& [text, quality] : cases) EXPECT_EQ(videoQualityFromStored(text), quality) << text.value_or("<absent>");
    EXPECT_EQ(label(VideoQuality::medium), "Medium (1920 px)");
    for (VideoQuality q : allVideoQualities) EXPECT_EQ(videoQualityFromStored(std::string(storedKey(q))), q);
}

TEST(Values, DisplayChoicesSkipScreensWithoutANumber) {
    EXPECT_EQ(displayChoices({{7, "Only", true}}), (std::vector<DisplayChoice>{{7, "Only", true}}));
    EXPECT_EQ(displayChoices({{std::nullopt, "Ghost", false}, {9, "Side", false}}),
              (std::vector<DisplayChoice>{{9, "Side", false}}));
    EXPECT_TRUE(displayChoices({}).empty());
}

TEST(CoreErrors, EachCaseHasItsSentenceAndEqualityComparesReasons) {
    const std::pair<CoreError, const char*> cases[] = {
        {CoreError::notAllowed("Hang up first."), "Hang up first."},
        {CoreError::network("Offline."), "Offline."},
        {CoreError::other("Something arrived broken."), "Something arrived broken."},
        {CoreError::cancelled(), "Cancelled."},
        {CoreError::notSignedIn(), "You are not signed in."},
        {CoreError::recentSignInRequired(), "Please sign in again to confirm it is you."},
    };
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(error.message(), sentence);
        EXPECT_STREQ(error.what(), sentence);
    }
    EXPECT_EQ(CoreError::other("a"), CoreError::other("a"));
    EXPECT_FALSE(CoreError::other("a") == CoreError::other("b"));
    EXPECT_FALSE(CoreError::other("a") == CoreError::network("a"));
}

TEST(Observable, TellsOnlyWhenUnequalButNaNAlwaysAndEditsAlways) {
    Observable<double> fps{0.25};
    int told = 0;
    auto sub = fps.observe([&] { ++told; });
    EXPECT_FALSE(fps.set(0.25));
    EXPECT_TRUE(fps.set(1.0));
    EXPECT_TRUE(fps.set(std::nan("")));
    EXPECT_TRUE(fps.set(std::nan("")));  // NaN is never equal, not even to NaN
    fps.edit([](double&) {});
    EXPECT_EQ(told, 4);
    sub.reset();
    fps.set(3.0);
    EXPECT_EQ(told, 4);
    EXPECT_EQ(fps.get(), 3.0);  // stored all the same

    Observable<ShareSettings> share;
    int shareTold = 0;
    auto s2 = share.observe([&] { ++shareTold; });
    share.set({VideoQuality::high, std::nan(""), 0});
    share.set({VideoQuality::high, std::nan(""), 0});
    EXPECT_EQ(shareTold, 2);
}

}  // namespace
}  // namespace Orbenvaile
