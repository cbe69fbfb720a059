// Touch gestures on a remote picture as pointer and scroll events. `trackpad` moves the pointer
// relative to where it is, with acceleration, and taps click where it is; `direct` puts it under
// the finger, taps click there and a slide drags with the left button. Each call returns the
// events to send, in order; no input or output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileMedia {

class TouchPointer {
public:
    enum class Mode { trackpad, direct };
    static constexpr std::array<Mode, 2> allModes{Mode::trackpad, Mode::direct};

    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Size {
        double width = 0;
        double height = 0;
    };

    static constexpr double multiClickInterval = 0.4;  // seconds
    static constexpr double multiClickSlop = 20.0;     // picture pixels
    static constexpr double maxAcceleration = 3.0;

    explicit TouchPointer(Mode mode) : mode_(mode) {}

    Mode mode() const { return mode_; }
    Point position() const { return position_; }
    std::optional<InputEvent::Button> heldButton() const { return heldButton_; }

    // Set by the owner.
    Size pictureSize;            // remote picture in pixels
    double speed = 1.0;          // trackpad pointer speed
    double scrollScale = 2.0;
    std::uint64_t modifiers = 0;  // put on every event

    using Events = std::vector<InputEvent>;
    // Times are seconds on any steady clock the caller chooses.
    Events setMode(Mode mode);
    Events tap(std::optional<Point> at, double time);
    Events secondaryTap(std::optional<Point> at, double time);
    Events slideBegan(std::optional<Point> at);
    Events moved(double dx, double dy, std::optional<Point> to);
    Events slideEnded();
    Events holdBegan(std::optional<Point> at);
    Events holdEnded();
    Events scroll(double dx, double dy, std::optional<Point> at);
    Events hover(std::optional<Point> at);
    Events button(InputEvent::Button button, bool down, std::optional<Point> at, double time);
    Events pointerDragged(std::optional<Point> to);
    Events release();

private:
    struct Click {
        double time;
        Point at;
        InputEvent::Button button;
        int count;
    };

    Events releaseHeld();
    Events click(InputEvent::Button button, std::optional<Point> at, double time);
    int clickCount(InputEvent::Button button, Point at, double time);
    InputEvent move(std::optional<InputEvent::Button> button) const;
    InputEvent press(InputEvent::Button button, bool down, int clicks) const;

    Mode mode_;
    Point position_{0.5, 0.5};
    std::optional<InputEvent::Button> heldButton_;
    int heldClicks_ = 1;
    std::optional<Click> lastClick_;
};

// "trackpad", "direct"; any other text gives none.
std::string_view rawValue(TouchPointer::Mode mode);
std::optional<TouchPointer::Mode> touchModeFromRaw(std::string_view raw);

}  // namespace OrbenvaileMedia
