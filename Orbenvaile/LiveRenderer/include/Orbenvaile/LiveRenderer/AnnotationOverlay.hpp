// Shows viewers' drawings in red over everything on the shared display: an override-redirect
// window on the display's bounds whose input shape is empty, so every click reaches the windows
// below, and whose bounding shape is cut to the lines, so it needs no compositor. Without a
// compositor the lines stay opaque while they fade and vanish when they are dropped. Shown and
// closed on the main executor (checked in debug builds).
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "Orbenvaile/LiveRenderer/AnnotationLines.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/SequenceChecker.hpp"

namespace Orbenvaile {

namespace shell {
class WindowRegistry;
}

class AnnotationCanvas;

class AnnotationOverlay {
public:
    // The window level the registry gets for the overlay.
    static constexpr int level = 1000;

    // `screenRect` gives an output's bounds in X screen coordinates (none when unknown: the
    // primary's are used); `registry` may be null.
    using ScreenRect = std::function<std::optional<QRect>(std::uint32_t display)>;
    AnnotationOverlay(dispatch::Executor& main, const dispatch::Clock& clock, ScreenRect screenRect,
                      shell::WindowRegistry* registry);
    ~AnnotationOverlay();

    void show(std::uint64_t session, std::uint32_t stroke, const std::vector<AnnotationLines::Point>& points,
              bool end, std::uint32_t display);
    void close();

    QWidget* window() const;
    const AnnotationLines* lines() const;
    bool fading() const { return timer_.active(); }

    // XRandR bounds of an output on the application's X display.
    static std::optional<QRect> xrandrBounds(std::uint32_t output);

private:
    void fadeStep();

    dispatch::Executor& main_;
    dispatch::SequenceChecker seq_{main_};
    const dispatch::Clock& clock_;
    ScreenRect screenRect_;
    shell::WindowRegistry* registry_;
    QPointer<AnnotationCanvas> canvas_;
    dispatch::Timer timer_;
};

}  // namespace Orbenvaile
