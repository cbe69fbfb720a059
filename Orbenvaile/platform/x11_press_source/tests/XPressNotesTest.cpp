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

// An XInput 2 event: raw ones name their source at byte 20, device events at byte 56.
std::vector<std::uint8_t> xi(std::uint16_t type, std::uint32_t time, std::uint32_t detail, std::uint16_t source) {
    std::vector<std::uint8_t> bytes(96, 0);
    bytes[0] = XCB_GE_GENERIC;
    bytes[1] = kOpcode;
    put(bytes, 8, type);
    put(bytes, 12, time);
    put(bytes, 16, detail);
    const bool raw = type >= XI_RawKeyPress && type <= XI_RawTouchEnd;
    put(bytes, raw ? 20 : 56, source);
    return bytes;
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

}  // namespace
}  // namespace Orbenvaile::platform
