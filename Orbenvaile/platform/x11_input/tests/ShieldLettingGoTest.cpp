// The curtain taken down again and again by its password typed at the computer's own keyboard, on
// Xvfb (keys made on its keyboard device) and on Xephyr (keys typed into its window on the outer
// server, which its keyboard device delivers): the server stays up and the keyboard works again.
#include <gtest/gtest.h>

#include <algorithm>

#include "Orbenvaile/HelperController.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/control/x11/NestedServer.hpp"
#include "testing/control/x11/X11TestSupport.hpp"
#include "testing/media/Xvfb.hpp"

namespace Orbenvaile::x11 {
namespace {

using namespace ::testing::control::x11;

constexpr int width = 1024, height = 768;
// X key codes of the evdev keymap both servers use.
constexpr unsigned keyA = 38, keyB = 56, keyReturn = 36;

// A server with a keyboard of its own to type on.
struct Server {
    std::string display;
    std::function<void(unsigned keycode, bool down)> key;
    std::function<bool()> alive;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb;
    std::unique_ptr<NestedServer> nested;
    std::unique_ptr<LocalDevices> local;
};

std::unique_ptr<Server> startXvfb(std::string& why) {
    auto s = std::make_unique<Server>();
    s->xvfb = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
    if (!s->xvfb) return nullptr;
    s->display = s->xvfb->display();
    s->local = std::make_unique<LocalDevices>(s->display);
    if (!s->local->ok()) {
        why = "Xvfb has no keyboard device to type on";
        return nullptr;
    }
    s->key = [local = s->local.get()](unsigned code, bool down) { local->key(code, down); };
    s->alive = [] { return true; };  // a fallen Xvfb ends the test through its connections
    return s;
}

std::unique_ptr<Server> startXephyr(std::string& why) {
    auto s = std::make_unique<Server>();
    s->nested = NestedServer::start(width, height, why);
    if (!s->nested) return nullptr;
    s->display = s->nested->display();
    s->key = [nested = s->nested.get()](unsigned code, bool down) { nested->key(code, down); };
    s->alive = [nested = s->nested.get()] { return nested->alive(); };
    return s;
}

// The control service on `display`, its curtain password "ab".
struct Control {
    explicit Control(const std::string& display)
        : x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display) {
        main.runSync([&] {
            controller = std::make_shared<HelperController>(x11.platform());
            controller->checkCurtainPassword = [](const std::string& pw,
                                                  std::function<void(std::optional<bool>)> reply) { reply(pw == "ab"); };
            controller->start();
        });
    }
    ~Control() {
        main.runSync([&] {
            controller->stop();
            controller.reset();
        });
    }
    std::optional<std::string> raise() {
        std::optional<std::string> out;
        main.runSync([&] { out = controller->setCurtain(true); });
        return out;
    }
    // `read` of the curtain, on the main executor.
    template <class Read>
    auto curtain(Read read) {
        std::decay_t<decltype(read(controller->curtain()))> out{};
        main.runSync([&] { out = read(controller->curtain()); });
        return out;
    }

    dispatch::SerialExecutor main{dispatch::QueueName::fromLabel("orbenvaile.test.main")};
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.test.utility")};
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    X11ControlPlatform x11;
    std::shared_ptr<HelperController> controller;
};

class ShieldLettingGo : public ::testing::TestWithParam<std::string> {};

// Every other round Return is still held when the curtain goes down, and let go only after.
TEST_P(ShieldLettingGo, TheRightPasswordLowersTheCurtainTenTimesAndTheServerStaysUp) {
    std::string why;
    auto server = GetParam() == "Xephyr" ? startXephyr(why) : startXvfb(why);
    if (!server) GTEST_SKIP() << why;
    TestWindow window(server->display, 0, 0, width, height);
    Control control(server->display);
    auto up = [&] { return control.curtain([](auto& c) { return c.isUp(); }); };
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(control.raise(), std::nullopt);
        ASSERT_TRUE(up());
        window.clear();
        server->key(keyA, true);
        server->key(keyA, false);
        server->key(keyB, true);
        server->key(keyB, false);
        const bool holdReturn = round % 2 == 0;
        server->key(keyReturn, true);
        if (!holdReturn) server->key(keyReturn, false);
        ASSERT_TRUE(eventually([&] { return !server->alive() || !up(); }, 5000));
        if (holdReturn) server->key(keyReturn, false);
        ASSERT_TRUE(server->alive()) << "the X server fell over as the curtain went down";
        // The computer's own keyboard reaches the desktop again.
        window.clear();
        server->key(keyA, true);
        server->key(keyA, false);
        ASSERT_TRUE(window.waitFor([](auto& l) {
            return std::find(l.begin(), l.end(), "key a up") != l.end();
        })) << ::testing::PrintToString(window.lines());
    }
    const auto lines = control.log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.message == "curtain lowered with its password, typed at this Mac"; }),
              10);
}

// Xephyr has a held key's repeats from its outer server as a release and a press each: with Return
// held after a wrong password, they are repeats still, and do not wipe the line the answer left.
TEST(ShieldOnXephyr, ReturnHeldAfterAWrongPasswordLeavesItsLine) {
    std::string why;
    auto nested = NestedServer::start(width, height, why);
    if (!nested) GTEST_SKIP() << why;
    Control control(nested->display());
    ASSERT_EQ(control.raise(), std::nullopt);
    auto model = [&](auto read) { return control.curtain([&](auto& c) { return read(c.model()); }); };
    constexpr unsigned keyCapsLock = 66;
    nested->tap(keyB);
    nested->key(keyReturn, true);  // "b" is not the password
    ASSERT_TRUE(eventually([&] { return model([](auto& m) { return m.note(); }) == Curtain::wrongPassword; }, 5000));
    for (int i = 0; i < 5; ++i) nested->repeat(keyReturn);
    // Caps Lock comes after those repeats: once the curtain has it, it has had them.
    nested->tap(keyCapsLock);
    ASSERT_TRUE(eventually([&] { return model([](auto& m) { return m.capsLock(); }); }, 5000));
    EXPECT_EQ(model([](auto& m) { return m.note(); }), Curtain::wrongPassword);
    nested->key(keyReturn, false);
    nested->tap(keyCapsLock);
}

INSTANTIATE_TEST_SUITE_P(Servers, ShieldLettingGo, ::testing::Values("Xvfb", "Xephyr"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace Orbenvaile::x11
