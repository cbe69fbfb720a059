#include "OrbenvaileMedia/KeyCodes.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <unordered_map>

namespace OrbenvaileMedia::KeyCodes {
namespace {

constexpr std::array<HidToVirtual, 102> hidToVirtualTable{{
    // Letters a to z.
    {4, 0}, {5, 11}, {6, 8}, {7, 2}, {8, 14}, {9, 3}, {10, 5}, {11, 4}, {12, 34}, {13, 38}, {14, 40}, {15, 37},
    {16, 46}, {17, 45}, {18, 31}, {19, 35}, {20, 12}, {21, 15}, {22, 1}, {23, 17}, {24, 32}, {25, 9}, {26, 13},
    {27, 7}, {28, 16}, {29, 6},
    // Digits 1 to 9, 0.
    {30, 18}, {31, 19}, {32, 20}, {33, 21}, {34, 23}, {35, 22}, {36, 26}, {37, 28}, {38, 25}, {39, 29},
    // Return, escape, backspace, tab, space, minus, equals, brackets.
    {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49}, {45, 27}, {46, 24}, {47, 33}, {48, 30},
    // Backslash, non-US hash, semicolon, quote, grave, comma, full stop, slash.
    {49, 42}, {50, 42}, {51, 41}, {52, 39}, {53, 50}, {54, 43}, {55, 47}, {56, 44},
    // Caps lock.
    {57, 57},
    // F1 to F12.
    {58, 122}, {59, 120}, {60, 99}, {61, 118}, {62, 96}, {63, 97}, {64, 98}, {65, 100}, {66, 101}, {67, 109},
    {68, 103}, {69, 111},
    // Home, page up, forward delete, end, page down, right, left, down, up.
    {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121}, {79, 124}, {80, 123}, {81, 125}, {82, 126},
    // Keypad: num lock (as clear), divide, multiply, minus, plus, enter, 1 to 9, 0, decimal point.
    {83, 71}, {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76}, {89, 83}, {90, 84}, {91, 85}, {92, 86}, {93, 87},
    {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65},
    // Non-US backslash, keypad equals.
    {100, 10}, {103, 81},
    // Left control, shift, option, command; right control, shift, option, command.
    {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
}};

constexpr std::array<ModifierKey, 4> modifierKeyTable{{
    {InputModifiers::control, 59},
    {InputModifiers::option, 58},
    {InputModifiers::shift, 56},
    {InputModifiers::command, 55},
}};

// HID usage to Linux evdev key, as the kernel's HID input layer maps the keyboard page.
struct HidToEvdev {
    int hid;
    int evdev;
};
constexpr HidToEvdev hidToEvdevTable[] = {
    {4, KEY_A}, {5, KEY_B}, {6, KEY_C}, {7, KEY_D}, {8, KEY_E}, {9, KEY_F}, {10, KEY_G}, {11, KEY_H},
    {12, KEY_I}, {13, KEY_J}, {14, KEY_K}, {15, KEY_L}, {16, KEY_M}, {17, KEY_N}, {18, KEY_O}, {19, KEY_P},
    {20, KEY_Q}, {21, KEY_R}, {22, KEY_S}, {23, KEY_T}, {24, KEY_U}, {25, KEY_V}, {26, KEY_W}, {27, KEY_X},
    {28, KEY_Y}, {29, KEY_Z},
    {30, KEY_1}, {31, KEY_2}, {32, KEY_3}, {33, KEY_4}, {34, KEY_5}, {35, KEY_6}, {36, KEY_7}, {37, KEY_8},
    {38, KEY_9}, {39, KEY_0},
    {40, KEY_ENTER}, {41, KEY_ESC}, {42, KEY_BACKSPACE}, {43, KEY_TAB}, {44, KEY_SPACE}, {45, KEY_MINUS},
    {46, KEY_EQUAL}, {47, KEY_LEFTBRACE}, {48, KEY_RIGHTBRACE}, {49, KEY_BACKSLASH}, {50, KEY_BACKSLASH},
    {51, KEY_SEMICOLON}, {52, KEY_APOSTROPHE}, {53, KEY_GRAVE}, {54, KEY_COMMA}, {55, KEY_DOT}, {56, KEY_SLASH},
    {57, KEY_CAPSLOCK},
    {58, KEY_F1}, {59, KEY_F2}, {60, KEY_F3}, {61, KEY_F4}, {62, KEY_F5}, {63, KEY_F6}, {64, KEY_F7},
    {65, KEY_F8}, {66, KEY_F9}, {67, KEY_F10}, {68, KEY_F11}, {69, KEY_F12},
    {70, KEY_SYSRQ}, {71, KEY_SCROLLLOCK}, {72, KEY_PAUSE}, {73, KEY_INSERT}, {74, KEY_HOME}, {75, KEY_PAGEUP},
    {76, KEY_DELETE}, {77, KEY_END}, {78, KEY_PAGEDOWN}, {79, KEY_RIGHT}, {80, KEY_LEFT}, {81, KEY_DOWN},
    {82, KEY_UP},
    {83, KEY_NUMLOCK}, {84, KEY_KPSLASH}, {85, KEY_KPASTERISK}, {86, KEY_KPMINUS}, {87, KEY_KPPLUS},
    {88, KEY_KPENTER}, {89, KEY_KP1}, {90, KEY_KP2}, {91, KEY_KP3}, {92, KEY_KP4}, {93, KEY_KP5}, {94, KEY_KP6},
    {95, KEY_KP7}, {96, KEY_KP8}, {97, KEY_KP9}, {98, KEY_KP0}, {99, KEY_KPDOT},
    {100, KEY_102ND}, {101, KEY_COMPOSE}, {102, KEY_POWER}, {103, KEY_KPEQUAL},
    {104, KEY_F13}, {105, KEY_F14}, {106, KEY_F15}, {107, KEY_F16}, {108, KEY_F17}, {109, KEY_F18},
    {110, KEY_F19}, {111, KEY_F20}, {112, KEY_F21}, {113, KEY_F22}, {114, KEY_F23}, {115, KEY_F24},
    {116, KEY_OPEN}, {117, KEY_HELP}, {118, KEY_PROPS}, {119, KEY_FRONT}, {120, KEY_STOP}, {121, KEY_AGAIN},
    {122, KEY_UNDO}, {123, KEY_CUT}, {124, KEY_COPY}, {125, KEY_PASTE}, {126, KEY_FIND}, {127, KEY_MUTE},
    {128, KEY_VOLUMEUP}, {129, KEY_VOLUMEDOWN}, {133, KEY_KPCOMMA},
    {135, KEY_RO}, {136, KEY_KATAKANAHIRAGANA}, {137, KEY_YEN}, {138, KEY_HENKAN}, {139, KEY_MUHENKAN},
    {140, KEY_KPJPCOMMA}, {144, KEY_HANGEUL}, {145, KEY_HANJA}, {146, KEY_KATAKANA}, {147, KEY_HIRAGANA},
    {148, KEY_ZENKAKUHANKAKU},
    {224, KEY_LEFTCTRL}, {225, KEY_LEFTSHIFT}, {226, KEY_LEFTALT}, {227, KEY_LEFTMETA}, {228, KEY_RIGHTCTRL},
    {229, KEY_RIGHTSHIFT}, {230, KEY_RIGHTALT}, {231, KEY_RIGHTMETA},
};
constexpr int xKeyCodeOffset = 8;

struct Tables {
    std::unordered_map<int, std::uint16_t> virtualByHid;
    std::unordered_map<std::uint16_t, int> hidByVirtual;
    std::unordered_map<char32_t, UsKey> usKeys;
    std::vector<HidToXKey> hidToXKey;
    std::unordered_map<int, int> xByHid;
    std::unordered_map<int, int> hidByX;

    Tables() {
        for (const auto& pair : hidToVirtualTable) {
            virtualByHid.emplace(pair.hid, pair.code);
            hidByVirtual.emplace(pair.code, pair.hid);  // keeps the first (lower) usage
        }

        const std::uint16_t letters[] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                                         45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
        for (int i = 0; i < 26; ++i) {
            usKeys.emplace(U'a' + i, UsKey{letters[i], false});
            usKeys.emplace(U'A' + i, UsKey{letters[i], true});
        }
        const std::uint16_t digits[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
        const char32_t digitChars[] = U"1234567890";
        const char32_t shiftedDigits[] = U"!@#$%^&*()";
        for (int i = 0; i < 10; ++i) {
            usKeys.emplace(digitChars[i], UsKey{digits[i], false});
            usKeys.emplace(shiftedDigits[i], UsKey{digits[i], true});
        }
        const struct {
            std::uint16_t code;
            char32_t plain;
            char32_t shifted;
        } punctuation[] = {{27, U'-', U'_'}, {24, U'=', U'+'},  {33, U'[', U'{'}, {30, U']', U'}'},
                           {42, U'\\', U'|'}, {41, U';', U':'}, {39, U'\'', U'"'}, {50, U'`', U'~'},
                           {43, U',', U'<'}, {47, U'.', U'>'}, {44, U'/', U'?'}};
        for (const auto& p : punctuation) {
            usKeys.emplace(p.plain, UsKey{p.code, false});
            usKeys.emplace(p.shifted, UsKey{p.code, true});
        }
        usKeys.emplace(U' ', UsKey{49, false});

        for (const auto& pair : hidToEvdevTable) {
            const int x = pair.evdev + xKeyCodeOffset;
            hidToXKey.push_back({pair.hid, x});
            xByHid.emplace(pair.hid, x);
            hidByX.emplace(x, pair.hid);  // keeps the first (lower) usage
        }
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

}  // namespace

std::span<const HidToVirtual> hidToVirtual() { return hidToVirtualTable; }

std::span<const ModifierKey> modifierKeys() { return modifierKeyTable; }

std::optional<std::uint16_t> virtualKey(int hidUsage) {
    const auto& map = tables().virtualByHid;
    auto it = map.find(hidUsage);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<int> hidUsage(std::uint16_t virtualKeyCode) {
    const auto& map = tables().hidByVirtual;
    auto it = map.find(virtualKeyCode);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<UsKey> usKey(char32_t character) {
    const auto& map = tables().usKeys;
    auto it = map.find(character);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::vector<InputEvent> stroke(std::uint16_t code, std::uint64_t modifiers, std::uint64_t alreadyDown) {
    std::vector<ModifierKey> toPress;
    for (const auto& entry : modifierKeyTable)
        if ((modifiers & entry.flag) && !(alreadyDown & entry.flag)) toPress.push_back(entry);

    std::vector<InputEvent> events;
    std::uint64_t current = alreadyDown;
    for (const auto& entry : toPress) {
        current |= entry.flag;
        events.emplace_back(InputEvent::Key{entry.code, true, true, current});
    }
    events.emplace_back(InputEvent::Key{code, true, false, current});
    events.emplace_back(InputEvent::Key{code, false, false, current});
    for (auto it = toPress.rbegin(); it != toPress.rend(); ++it) {
        current &= ~it->flag;
        events.emplace_back(InputEvent::Key{it->code, false, true, current});
    }
    return events;
}

std::optional<int> hidUsageForXKeyCode(int xKeyCode) {
    const auto& map = tables().hidByX;
    auto it = map.find(xKeyCode);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<int> xKeyCodeForHidUsage(int usage) {
    const auto& map = tables().xByHid;
    auto it = map.find(usage);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::span<const HidToXKey> hidToXKey() { return tables().hidToXKey; }

}  // namespace OrbenvaileMedia::KeyCodes
