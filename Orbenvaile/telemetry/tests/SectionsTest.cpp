#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Orbenvaile/telemetry/Sections.hpp"
#include "dispatch/ManualClock.hpp"

using namespace Orbenvaile::telemetry;

namespace {

struct FakeUsage final : UsageData {
    bool enabled = true;
    bool removalFails = false;
    int removals = 0;
    std::vector<std::pair<std::string, KTWelkorLite::WelkorProperties>> events;
    bool analyticsEnabled() const override { return enabled; }
    void setAnalyticsEnabled(bool e) override { enabled = e; }
    void track(const KTWelkorLite::WelkorEventName& name, const KTWelkorLite::WelkorProperties& p) override {
        if (enabled) events.emplace_back(std::string(name.rawValue()), p);
    }
    void removeMyData() override {
        ++removals;
        enabled = false;  // the facade switches off before it asks
        if (removalFails) throw std::runtime_error("offline");
    }
};

struct World {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "t"});
    std::unique_ptr<dispatch::Executor> work = clock.makeExecutor({"work", "t"});
    std::shared_ptr<FakeUsage> facade = std::make_shared<FakeUsage>();
};

}  // namespace

TEST(UsageDataSection, SwitchingOnAndRemoval) {
    World w;
    w.facade->enabled = false;
    auto section = UsageDataSection::make(w.facade, *w.main, *w.work);
    EXPECT_FALSE(section->sharing);

    // One settings_changed event, after the switch is on.
    section->toggle(true);
    EXPECT_TRUE(section->sharing);
    ASSERT_EQ(w.facade->events.size(), 1u);
    EXPECT_EQ(w.facade->events[0].first, "settings_changed");
    EXPECT_EQ(w.facade->events[0].second, (KTWelkorLite::WelkorProperties{{"feature", std::string("usage_data")},
                                                                          {"status", std::string("enabled")}}));

    // Off asks first; dismissing leaves sharing on and makes no request.
    section->toggle(false);
    EXPECT_TRUE(section->confirmsRemoval);
    section->dismissDialog();
    EXPECT_TRUE(section->sharing);
    EXPECT_EQ(w.facade->removals, 0);

    // A failed removal: analytics off, the red note; switching on again clears it.
    w.facade->removalFails = true;
    section->toggle(false);
    section->confirmRemoval();
    EXPECT_TRUE(section->removing);
    w.clock.runPending();
    EXPECT_FALSE(section->removing);
    EXPECT_TRUE(section->failed);
    EXPECT_FALSE(section->sharing);
    EXPECT_FALSE(w.facade->enabled);
    section->toggle(true);
    EXPECT_FALSE(section->failed);

    // With sharing off the removal still runs; success clears the note and leaves sharing off.
    w.facade->removalFails = false;
    w.facade->enabled = false;
    section->requestRemoval();
    section->confirmRemoval();
    w.clock.runPending();
    EXPECT_EQ(w.facade->removals, 2);
    EXPECT_FALSE(section->failed);
    EXPECT_FALSE(section->sharing);
    EXPECT_EQ(w.facade->events.size(), 2u);  // nothing tracked when sharing went off
}

TEST(FeedbackComposer, RaisingTellsOnlyOnAChange) {
    FeedbackComposer composer;
    int told = 0;
    composer.changed = [&] { ++told; };
    composer.setShown(true);
    composer.setShown(true);
    EXPECT_EQ(told, 1);
    composer.setShown(false);
    EXPECT_EQ(told, 2);
}
