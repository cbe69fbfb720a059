// What every cover window of the curtain shows: a large clock, a lock, the statement that this
// computer is covered, the password box with how much was typed, a line for a wrong password or
// Caps Lock, the instructions, and a notice while a system prompt waits under the cover. It takes
// no input: the shield writes the model, the curtain asks for a new picture.
#pragma once

#include <QLocale>
#include <cstdint>
#include <string>

#include "Orbenvaile/CurtainDrawing.hpp"
#include "Orbenvaile/CurtainModel.hpp"

class QImage;

namespace Orbenvaile::views {

// The cover's content in words, from the model and the time: what the picture is drawn from.
struct CurtainLook {
    enum class Note { none, error, capsLock };

    std::string time;     // hour and minute in the locale's short form
    std::string date;     // weekday, day and month, no year
    std::string boxText;  // the placeholder, the typed text, or one dot per character
    bool placeholder = false;
    bool caret = true;     // hidden while a password is checked
    bool spinner = false;  // while a password is checked
    bool alert = false;    // the box's border is red
    Note noteKind = Note::none;
    std::string note;
    std::string notice;  // the waiting-prompt notice; empty when none waits

    bool operator==(const CurtainLook&) const = default;
};

class CurtainView final : public CurtainDrawing {
public:
    static constexpr const char* statement = "This computer is covered by Orbenvaile";
    static constexpr const char* placeholder = "Curtain password";
    static constexpr const char* capsLockOn = "Caps Lock is on";
    static constexpr const char* instructions =
        "Type it on this computer's keyboard and press Enter. Hold Alt to see what you typed; Esc clears it.";

    explicit CurtainView(QLocale locale = QLocale()) : locale_(std::move(locale)) {}

    static CurtainLook look(const CurtainModel& model, std::int64_t wallMs, const QLocale& locale);
    // The look drawn on a black picture of the image's size; `spinnerPhase` turns the spinner.
    static void paint(QImage& image, const CurtainLook& look, std::int64_t spinnerPhase);

    control::CoverPicture draw(const CurtainModel& model, std::int64_t wallMs, int width, int height) override;

private:
    QLocale locale_;
};

}  // namespace Orbenvaile::views
