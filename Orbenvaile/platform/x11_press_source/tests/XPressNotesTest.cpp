// The verdict on X events as XCB delivers them, recorded by hand, with the device list of an Xvfb:
// the cases the live table on Xvfb cannot bring about (a forged event borrowing a real press's
// time and key, a Qt press no X event vouches for).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Orbenvaile/platform/X11PressSource.hpp"

#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

namespace Orbenvaile::platform {
namespace {

constexpr int kOpcode = 131;
// Xvfb's devices: its XTEST slaves and its own mouse and keyboard.
constexpr std::uint16_t kXTestPointer = 4, kXTestKeyboard = 5, kMouse = 6, kKeyboard = 7;
constexpr std::uint32_t kSpace = 65;

bool xtest(std::uint16_t device) { return device == kXTestPointer || device == kXTestKeyboard; }

template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
}

// An XInput 2 event: raw ones name their source at byte 20, device events at byte 56 and their
// root position (16.16 fixed point) at bytes 36 and 40.
std::vector<std::uint8_t> xi(std::uint16_t type, std::uint32_t time, std::uint32_t detail, std::uint16_t source,
                             int rootX = 0, int rootY = 0) {
    std::vector<std::uint8_t> bytes(96, 0);
    bytes[0] = XCB_GE_GENERIC;
    bytes[1] = kOpcode;
    put(bytes, 8, type);
    put(bytes, 12, time);
    put(bytes, 16, detail);
    const bool raw = type >= XI_RawKeyPress && type <= XI_RawTouchEnd;
    put(bytes, raw ? 20 : 56, source);
    if (!raw) {
        put(bytes, 36, std::int32_t(rootX * 65536));
        put(bytes, 40, std::int32_t(rootY * 65536));
    }
    return bytes;
}
// A motion of the pointer as the root window's raw events report it.
std::vector<std::uint8_t> motion(std::uint32_t time, std::uint16_t source) {
    return xi(XI_RawMotion, time, 0, source);
}
// A click's release as both its raw and its device event report it.
std::vector<std::vector<std::uint8_t>> release(std::uint32_t time, std::uint16_t source) {
    return {xi(XI_RawButtonRelease, time, 1, source), xi(XI_ButtonRelease, time, 1, source, 300, 200)};
}

// A core event another client sent.
std::vector<std::uint8_t> sent(std::uint8_t type, std::uint32_t time, std::uint8_t detail) {
    xcb_key_press_event_t e{};
    e.response_type = type | 0x80;
    e.detail = detail;
    e.time = time;
    std::vector<std::uint8_t> bytes(sizeof e);
    std::memcpy(bytes.data(), &e, sizeof e);
    return bytes;
}

struct Asked {
    std::uint32_t time;
    bool press;
    std::uint32_t detail;
};

TEST(XPressNotes, APressCountsOnlyWhenItsOwnEventsSayThePersonMadeIt) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> events;
        Asked asked;
        bool injected;
    };
    const Case cases[] = {
        {"a key of the server's keyboard", {xi(XI_RawKeyPress, 100, kSpace, kKeyboard)}, {100, true, kSpace}, false},
        {"a key XTest posted", {xi(XI_RawKeyPress, 100, kSpace, kXTestKeyboard)}, {100, true, kSpace}, true},
        {"a key another client sent", {sent(XCB_KEY_RELEASE, 100, kSpace)}, {100, false, kSpace}, true},
        {"a key no X event vouches for", {}, {100, true, kSpace}, true},
        {"a sent key borrowing a real key's time and code",
         {xi(XI_RawKeyRelease, 100, kSpace, kKeyboard), sent(XCB_KEY_RELEASE, 100, kSpace)},
         {100, false, kSpace},
         true},
        {"another key at the same time vouches for nothing",
         {xi(XI_RawKeyPress, 100, 38, kKeyboard)},
         {100, true, kSpace},
         true},
        {"a click of the server's mouse",
         {xi(XI_RawButtonRelease, 200, 1, kMouse), xi(XI_ButtonRelease, 200, 1, kMouse)},
         {200, false, 1},
         false},
        {"a click XTest posted",
         {xi(XI_RawButtonRelease, 200, 1, kXTestPointer), xi(XI_ButtonRelease, 200, 1, kXTestPointer)},
         {200, false, 1},
         true},
        {"a sent click after the mouse's own press",
         {xi(XI_ButtonPress, 200, 1, kMouse), sent(XCB_BUTTON_RELEASE, 201, 1)},
         {201, false, 1},
         true},
        {"a press does not vouch for the release", {xi(XI_ButtonPress, 200, 1, kMouse)}, {200, false, 1}, true},
        {"a touch of the server's own device, whatever button Qt makes of it",
         {xi(XI_TouchEnd, 300, 7, kMouse)},
         {300, false, 1},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XPressNotes notes(xtest);
        for (const auto& e : c.events) notes.note(e.data(), kOpcode);
        EXPECT_EQ(notes.injected(c.asked.time, c.asked.press, c.asked.detail), c.injected);
    }
}

// The person's own click counts only once the pointer has moved by the person's hand since a
// controller (XTest) last moved it; a key never asks where the pointer is.
TEST(XPressNotes, AClickWhereXTestLeftThePointerFollowsTheRemotePointerUntilThePersonMovesIt) {
    using Events = std::vector<std::vector<std::uint8_t>>;
    const auto then = [](Events a, const Events& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        Events events;
        Asked asked;
        bool injected, followsRemote;
    };
    const Case cases[] = {
        {"the mouse's click after the mouse's motion",
         then({motion(90, kMouse)}, release(100, kMouse)),
         {100, false, 1},
         false,
         false},
        {"the mouse's click after XTest's motion, without a move",
         then({motion(80, kMouse), motion(90, kXTestPointer)}, release(100, kMouse)),
         {100, false, 1},
         false,
         true},
        {"the mouse's click after XTest's motion and then the mouse's",
         then({motion(80, kXTestPointer), motion(90, kMouse)}, release(100, kMouse)),
         {100, false, 1},
         false,
         false},
        {"the mouse's click with no motion noted", release(100, kMouse), {100, false, 1}, false, false},
        {"an XTest click after XTest's motion",
         then({motion(90, kXTestPointer)}, release(100, kXTestPointer)),
         {100, false, 1},
         true,
         true},
        {"XTest's motion after the click does not change its verdict",
         then(then({motion(90, kMouse)}, release(100, kMouse)), {motion(101, kXTestPointer)}),
         {100, false, 1},
         false,
         false},
        {"the person's key after XTest's motion",
         {motion(90, kXTestPointer), xi(XI_RawKeyRelease, 100, kSpace, kKeyboard)},
         {100, false, kSpace},
         false,
         false},
        {"a click no X event vouches for", {motion(90, kXTestPointer)}, {100, false, 1}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XPressNotes notes(xtest);
        for (const auto& e : c.events) notes.note(e.data(), kOpcode);
        EXPECT_EQ(notes.injected(c.asked.time, c.asked.press, c.asked.detail), c.injected);
        EXPECT_EQ(notes.followsRemoteMotion(c.asked.time, c.asked.press, c.asked.detail), c.followsRemote);
    }

    // Where a click happened, as its device event says, for the posted pointer's judgement.
    XPressNotes notes(xtest);
    for (const auto& e : release(100, kMouse)) notes.note(e.data(), kOpcode);
    const auto at = notes.rootPoint(100, false, 1);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, 300);
    EXPECT_EQ(at->y, 200);
    EXPECT_FALSE(notes.rootPoint(100, true, 1)) << "the press was not noted";
}

}  // namespace
}  // namespace Orbenvaile::platform
