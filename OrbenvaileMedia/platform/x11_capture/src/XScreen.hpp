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
    std::uint32_t primary = 0;           // the primary output, or the first; 0 when there is none
};

// What RandR tells of one output and of the CRTC it drives.
struct OutputReport {
    std::uint32_t id = 0;
    bool disconnected = false;           // a connection the server cannot tell is not this
    std::uint32_t crtc = 0;              // none: 0
    std::uint32_t crtcMode = 0;          // none: 0
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// The outputs that show a picture: connected, driving a CRTC that has a mode. A graphics card
// reports every connector it has, most with no monitor on them, and those are no display.
OutputList shownOutputs(const std::vector<OutputReport>& reports, std::uint32_t primary);

// The outputs the server shows a picture on (none without RandR).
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
