// The hosting rows of the settings window and the main window's watcher cards, as plain view
// models: password rows and their editor, the microphone gate's threshold, the watcher cards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/model/Values.hpp"
#include "OrbenvaileHelperKit/CurtainPasswordEntry.hpp"

namespace Orbenvaile::main_window {

enum class PasswordKind : unsigned char { ownDevices, curtain };

struct PasswordRow {
    std::string title;
    std::string state;  // "Set" or "Not set"
    Colour stateColour;
    std::string editTitle;  // "Change…" or "Set…"
    bool showsRemove = false;
    bool enabled = true;
};
PasswordRow passwordRow(PasswordKind kind, const HostingSnapshot& hosting, bool savingPassword);
std::string passwordNote(PasswordKind kind);

inline constexpr const char* alwaysAllowTitle = "Always allow";
inline constexpr const char* alwaysAllowEmpty =
    "Nobody yet. People you mark \"Always allow\" when they ask are remembered here. They are still asked every "
    "time: the list never lets anyone in by itself.";
inline constexpr const char* alwaysAllowFooter = "Remembered, still asked every time.";

// The editor's two fields: characters are grapheme clusters, equality is canonical equivalence.
// Save needs eight characters or more, the same in both fields.
struct PasswordEditor {
    PasswordKind kind = PasswordKind::ownDevices;
    std::string first;
    std::string second;

    // A field's text as the editor keeps it. The curtain password is what the curtain's box keeps
    // of the same paste (no control characters, no more than its maxLength characters), so that
    // none is saved that could never be typed there; the own-devices password is typed in a
    // password field on the other computers and is kept as it is.
    std::string fitted(std::string_view text) const;
    bool mismatch() const;
    bool saveEnabled() const;
};

// The slider's value as stored: the nearest whole number, halves away from zero.
float storedThreshold(double sliderValue);
// The value label: truncated toward zero, then " dB".
std::string thresholdLabel(float thresholdDb);

struct WatcherCard {
    std::string symbol;
    Colour symbolColour;
    std::string status;
    enum class Button { none, viewOnly, giveControl } button = Button::none;
    std::string buttonHelp;
    std::string stopHelp;
};
WatcherCard watcherCard(const Watcher& watcher, bool helperReady);

}  // namespace Orbenvaile::main_window
