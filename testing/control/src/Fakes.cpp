#include "testing/control/Fakes.hpp"

#include <cstdio>

#include "testing/control/FakeControlPlatform.hpp"

namespace testing::control {
namespace {

const char* name(oc::InputPoster::MouseAction a) {
    switch (a) {
        case oc::InputPoster::MouseAction::down: return "down";
        case oc::InputPoster::MouseAction::up: return "up";
        case oc::InputPoster::MouseAction::moved: return "moved";
        case oc::InputPoster::MouseAction::dragged: return "dragged";
    }
    return "?";
}

const char* name(oc::InputPoster::Button b) {
    switch (b) {
        case oc::InputPoster::Button::left: return "left";
        case oc::InputPoster::Button::right: return "right";
        case oc::InputPoster::Button::middle: return "middle";
    }
    return "?";
}

std::string printed(const char* format, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

}  // namespace

void FakePoster::mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) {
    posted.push_back(printed("mouse %s %s %g,%g clicks %lld flags %llx", name(action), name(button), at.x, at.y,
                             static_cast<long long>(clickState), static_cast<unsigned long long>(flags)));
}

void FakePoster::scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) {
    posted.push_back(printed("scroll %g,%g wheels %d %d flags %llx", at.x, at.y, wheel1, wheel2,
                             static_cast<unsigned long long>(flags)));
}

void FakePoster::key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) {
    posted.push_back(printed("%s %u %s flags %llx", isModifier ? "flags" : "key", code, down ? "down" : "up",
                             static_cast<unsigned long long>(flags)));
}

void FakePoster::text(std::string_view utf8) { posted.push_back("text " + std::string(utf8)); }

std::vector<std::uint32_t> FakeCovers::cover() {
    shown.clear();
    for (int i = 0; i < monitors; ++i) shown.push_back(nextID++);
    redraw();
    return shown;
}

void FakeCovers::redraw() {
    pictures.clear();
    if (!content) return;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ++draws;
        pictures.push_back(content(width, height));
    }
}

FakeControlPlatform::FakeControlPlatform()
    : main(clock.makeExecutor({"main", "orbenvaile"})),
      utility(clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.utility"))) {
    displays.displays[1] = {0, 0, 1920, 1080};
}

Orbenvaile::control::ControlPlatform FakeControlPlatform::platform() {
    return {permissions, poster, displays, windows, localInput, shield, covers, clock, *main, *utility, defaults, log,
            "1.4", nullptr};
}

}  // namespace testing::control
