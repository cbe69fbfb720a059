// What the X server shows: RandR outputs with their CRTC rectangles, and the top-level windows in
// stacking order with the client window and application behind each.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/ScreenSource.hpp"
#include "XConnection.hpp"

namespace OrbenvaileMedia::x11 {

struct Output {
    std::uint32_t id = 0;                // RandR output id
    std::optional<VideoSize> mode;       // none when the output shows nothing
    int x = 0;                           // the CRTC's place on the root window
    int y = 0;
};

struct OutputList {
    std::vector<Output> outputs;         // in the server's order
    std::uint32_t primary = 0;           // the primary output, or the first with a mode
};

// Every output the server knows (none without RandR).
OutputList outputs(XConnection& x);
std::optional<Output> findOutput(XConnection& x, std::uint32_t id);

struct TopLevel {
    Window frame = 0;                    // the child of the root that is drawn
    Window client = 0;                   // the application's window inside it (or the frame itself)
    std::optional<CaptureApplication> owner;
    int x = 0;
    int y = 0;
    int width = 0;                       // borders included
    int height = 0;
    int border = 0;                      // its border's width, inside x, y, width and height
    int depth = 0;
    Visual* visual = nullptr;
};

// The viewable top-level windows, bottom first. Windows that vanish meanwhile are left out.
std::vector<TopLevel> topLevels(XConnection& x);

// Whether a filter shows this window.
bool shows(const ContentFilter& filter, const TopLevel& window);

}  // namespace OrbenvaileMedia::x11
