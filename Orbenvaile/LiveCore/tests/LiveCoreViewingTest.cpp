// The facade's viewing entries over the viewer side on fakes: results and refusals come out of
// the jobs, events reach the installed listener.
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "ViewerFixture.hpp"
#include "testing/live/FakeSides.hpp"

namespace Orbenvaile::live {
namespace {

struct Listener final : CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
};

// The job's error, or none when it finished well.
std::optional<CoreError> outcome(dispatch::Async<> job) {
    std::optional<CoreError> error;
    bool finished = false;
    auto wrap = [&](dispatch::Async<> task) -> dispatch::Async<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = LiveCore::describe(std::current_exception());
        }
        finished = true;
    };
    dispatch::spawn(wrap(std::move(job)));
    EXPECT_TRUE(finished);
    return error;
}

// The program's sides, the viewing side on this fixture's engines, screens and directory.
struct LiveCoreViewingTest : ViewerFixture {
    dispatch::OnManualExecutor onMain{*main};
    std::unique_ptr<OrbenvaileLiveTesting::FakeSides> sides;
    std::unique_ptr<LiveCore> core_;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();

    void SetUp() override {
        sides = std::make_unique<OrbenvaileLiveTesting::FakeSides>(
            *main, clock,
            OrbenvaileLiveTesting::FakeSides::Options{
                .viewerEngines = &engines, .viewerScreens = &screens, .viewing = [this](LiveViewing::Deps deps) {
                    useDirectory(deps);
                    return deps;
                }});
        core_ = std::make_unique<LiveCore>(sides->facade());
        core_->setListener(listener);
    }
    void TearDown() override {
        core_.reset();
        sides.reset();
    }
    LiveCore& core() { return *core_; }
};

TEST_F(LiveCoreViewingTest, JobsAnswerAndRefuseThroughTheFacade) {
    EXPECT_EQ(outcome(core().viewMac("nowhere")), CoreError::notAllowed("That Mac is not online."));
    EXPECT_FALSE(outcome(core().viewMac("mac-own")).has_value());
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<events::ViewerUpdated>(listener->events[0]));

    EXPECT_EQ(outcome(core().setCurtainForViewer("mac-own", true)),
              CoreError::notAllowed("The curtain needs control of that Mac."));
    core().viewing().makeRelay("mac-own")->onEvent(streaming());
    clock.runPending();
    EXPECT_FALSE(outcome(core().setCurtainForViewer("mac-own", true)).has_value());
    EXPECT_EQ(engines.last->calls.back(), "setCurtain up");

    EXPECT_FALSE(outcome(core().setDrawing("mac-own", true)).has_value());
    EXPECT_FALSE(outcome(core().setViewerMode("mac-own", false)).has_value());
    EXPECT_FALSE(outcome(core().submitViewerPassword("mac-own", std::string("pw"))).has_value());
    EXPECT_FALSE(outcome(core().cancelScreenRequest()).has_value());
    EXPECT_FALSE(outcome(core().stopViewing("mac-own")).has_value());
    EXPECT_TRUE(engines.last->stopped);
    EXPECT_EQ(listener->events.back(), CoreEvent(events::ViewerEnded{"mac-own"}));

    me.reset();
    EXPECT_EQ(outcome(core().viewMac("mac-own")), CoreError::notSignedIn());
}

}  // namespace
}  // namespace Orbenvaile::live
