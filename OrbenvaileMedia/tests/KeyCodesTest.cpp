#include <gtest/gtest.h>

#include <set>

#include "OrbenvaileMedia/KeyCodes.hpp"

namespace OrbenvaileMedia {
namespace {

InputEvent key(std::uint16_t code, bool down, bool isModifier, std::uint64_t modifiers) {
    return InputEvent::Key{code, down, isModifier, modifiers};
}

TEST(KeyCodes, HidUsagesToVirtualKeys) {
    EXPECT_EQ(KeyCodes::hidToVirtual().size(), 102u);
    const struct {
        int usage;
        std::optional<std::uint16_t> code;
    } cases[] = {
        {4, 0},     {29, 6},    {30, 18},   {39, 29},   {40, 36},   {44, 49},   {49, 42},   {50, 42},
        {57, 57},   {58, 122},  {69, 111},  {70, {}},   {71, {}},   {72, {}},   {73, {}},   {74, 115},
        {82, 126},  {83, 71},   {99, 65},   {100, 10},  {101, {}},  {102, {}},  {103, 81},  {104, {}},
        {223, {}},  {224, 59},  {227, 55},  {230, 61},  {231, 54},  {0, {}},    {232, {}},  {-1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::virtualKey(c.usage), c.code) << "usage " << c.usage;
    // Every virtual code reads back to a usage that gives it; 42 to the lower of its two usages.
    for (const auto& pair : KeyCodes::hidToVirtual())
        EXPECT_EQ(KeyCodes::virtualKey(*KeyCodes::hidUsage(pair.code)), pair.code);
    EXPECT_EQ(KeyCodes::hidUsage(42), 49);
    EXPECT_EQ(KeyCodes::hidUsage(200), std::nullopt);
}

TEST(KeyCodes, UsCharacters) {
    const struct {
        char32_t c;
        std::optional<KeyCodes::UsKey> key;
    } cases[] = {
        {U'a', KeyCodes::UsKey{0, false}},  {U'Z', KeyCodes::UsKey{6, true}},   {U'1', KeyCodes::UsKey{18, false}},
        {U'!', KeyCodes::UsKey{18, true}},  {U')', KeyCodes::UsKey{29, true}},  {U'_', KeyCodes::UsKey{27, true}},
        {U'|', KeyCodes::UsKey{42, true}},  {U'"', KeyCodes::UsKey{39, true}},  {U'~', KeyCodes::UsKey{50, true}},
        {U'?', KeyCodes::UsKey{44, true}},  {U' ', KeyCodes::UsKey{49, false}}, {U'\n', {}},
        {U'\t', {}},                        {U'\r', {}},                        {U'é', {}},
        {0x7F, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::usKey(c.c), c.key) << static_cast<std::uint32_t>(c.c);
    int printable = 0;
    for (char32_t c = 0x20; c < 0x7F; ++c) printable += KeyCodes::usKey(c).has_value();
    EXPECT_EQ(printable, 95);
}

TEST(KeyCodes, Strokes) {
    using namespace InputModifiers;
    const struct {
        const char* name;
        std::uint16_t code;
        std::uint64_t wanted;
        std::uint64_t held;
        std::vector<InputEvent> events;
    } cases[] = {
        {"shift and command from nothing", 0, shift | command, 0,
         {key(56, true, true, 0x20000), key(55, true, true, 0x120000), key(0, true, false, 0x120000),
          key(0, false, false, 0x120000), key(55, false, true, 0x20000), key(56, false, true, 0)}},
        {"plain key", 12, 0, 0, {key(12, true, false, 0), key(12, false, false, 0)}},
        {"command already held", 12, command, command,
         {key(12, true, false, command), key(12, false, false, command)}},
        {"all four in table order", 1, control | option | shift | command, 0,
         {key(59, true, true, control), key(58, true, true, control | option),
          key(56, true, true, control | option | shift), key(55, true, true, control | option | shift | command),
          key(1, true, false, control | option | shift | command), key(1, false, false, control | option | shift | command),
          key(55, false, true, control | option | shift), key(56, false, true, control | option),
          key(58, false, true, control), key(59, false, true, 0)}},
        {"caps lock and function are neither pressed nor added", 2, capsLock | function | shift, 0,
         {key(56, true, true, shift), key(2, true, false, shift), key(2, false, false, shift), key(56, false, true, 0)}},
        {"held flags stay in every event", 3, shift, option,
         {key(56, true, true, option | shift), key(3, true, false, option | shift), key(3, false, false, option | shift),
          key(56, false, true, option)}},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::stroke(c.code, c.wanted, c.held), c.events) << c.name;
}

TEST(KeyCodes, XKeyCodesBothWays) {
    const struct {
        int usage;
        std::optional<int> x;
    } cases[] = {
        {4, 38},    // a
        {29, 52},   // z
        {30, 10},   // 1
        {39, 19},   // 0
        {40, 36},   // return
        {49, 51},   // backslash
        {50, 51},   // non-US hash: the same evdev key
        {57, 66},   // caps lock
        {58, 67},   // F1
        {68, 95},   // F11
        {82, 111},  // up
        {88, 104},  // keypad enter
        {100, 94},  // non-US backslash
        {224, 37},  // left control
        {225, 50},  // left shift
        {226, 64},  // left alt
        {227, 133}, // left super
        {230, 108}, // right alt
        {231, 134}, // right super
        {0, {}},    {3, {}},    {232, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::xKeyCodeForHidUsage(c.usage), c.x) << "usage " << c.usage;
    EXPECT_EQ(KeyCodes::hidUsageForXKeyCode(51), 49);
    EXPECT_EQ(KeyCodes::hidUsageForXKeyCode(8), std::nullopt);
    EXPECT_EQ(KeyCodes::hidUsageForXKeyCode(255), std::nullopt);

    // Every X key code reads back to its usage (50 aside), and no X key code is used twice otherwise.
    std::set<int> seen;
    for (const auto& pair : KeyCodes::hidToXKey()) {
        if (pair.hid != 50) {
            EXPECT_EQ(KeyCodes::hidUsageForXKeyCode(pair.xKeyCode), pair.hid);
            EXPECT_TRUE(seen.insert(pair.xKeyCode).second) << pair.xKeyCode;
        }
        EXPECT_GE(pair.xKeyCode, 8);
        EXPECT_LE(pair.xKeyCode, 255);
    }
    // Every key of the Mac table has an X key code.
    for (const auto& pair : KeyCodes::hidToVirtual())
        EXPECT_TRUE(KeyCodes::xKeyCodeForHidUsage(pair.hid).has_value()) << pair.hid;
}

TEST(KeyCodes, XModifiersAreTheMacOnes) {
    // Super is Command and Alt is Option, left and right.
    const struct {
        int x;
        std::uint16_t virtualCode;
        std::uint64_t flag;
    } cases[] = {{133, 55, InputModifiers::command}, {134, 54, InputModifiers::command},
                 {64, 58, InputModifiers::option},   {108, 61, InputModifiers::option},
                 {37, 59, InputModifiers::control},  {105, 62, InputModifiers::control},
                 {50, 56, InputModifiers::shift},    {62, 60, InputModifiers::shift},
                 {66, 57, InputModifiers::capsLock}};
    for (const auto& c : cases) {
        auto usage = KeyCodes::hidUsageForXKeyCode(c.x);
        ASSERT_TRUE(usage) << c.x;
        EXPECT_EQ(KeyCodes::virtualKey(*usage), c.virtualCode) << c.x;
        EXPECT_EQ(InputModifiers::flag(c.virtualCode), c.flag) << c.x;
    }
}

TEST(InputModifiers, FlagForKeyCode) {
    const struct {
        std::uint16_t code;
        std::optional<std::uint64_t> flag;
    } cases[] = {{53, {}}, {54, 0x100000}, {55, 0x100000}, {56, 0x20000}, {57, 0x10000}, {58, 0x80000},
                 {59, 0x40000}, {60, 0x20000}, {61, 0x80000}, {62, 0x40000}, {63, 0x800000}, {64, {}}, {0, {}}};
    for (const auto& c : cases) EXPECT_EQ(InputModifiers::flag(c.code), c.flag) << c.code;
    EXPECT_EQ(InputModifiers::all, 0x9F0000u);
}

TEST(InputEvent, RawValues) {
    EXPECT_EQ(pointerPhaseFromRaw("down"), InputEvent::PointerPhase::down);
    EXPECT_EQ(pointerPhaseFromRaw("Down"), std::nullopt);
    EXPECT_EQ(buttonFromRaw("middle"), InputEvent::Button::middle);
    EXPECT_EQ(buttonFromRaw(""), std::nullopt);
    EXPECT_EQ(rawValue(InputEvent::Button::right), "right");
    EXPECT_EQ(rawValue(InputEvent::PointerPhase::up), "up");
}

}  // namespace
}  // namespace OrbenvaileMedia
