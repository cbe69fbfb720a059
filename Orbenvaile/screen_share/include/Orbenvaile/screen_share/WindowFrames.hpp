// Window frames kept by name in the settings store, so a window opens where the person left it:
// the names of the screen-share and preview windows, the stored text, and bringing a saved frame
// back onto a screen that still exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::screen_share {

inline constexpr const char* previewFrameName = "LocalScreenSharePreview";
std::string viewerFrameName(const std::string& sessionID);

// A frame in screen coordinates: top-left corner and size.
struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FrameRect&) const = default;
};

// The settings key of a frame name.
std::string frameKey(std::string_view name);
// "x y width height"; none for text that is not four whole numbers with a positive size.
std::string frameText(const FrameRect& frame);
std::optional<FrameRect> parseFrame(std::string_view text);

// The frame moved onto the work area it overlaps most, or the nearest one when it is on none,
// shrunk to fit it, as a window manager places a window; unchanged when there is no screen.
FrameRect frameOnScreen(const FrameRect& frame, const std::vector<FrameRect>& workAreas);

// Frames saved under their names in the settings store.
class FrameStore {
public:
    explicit FrameStore(OrbenvaileEngine::platform::UserDefaults& defaults) : defaults_(defaults) {}
    // None when nothing usable was saved under the name.
    std::optional<FrameRect> load(std::string_view name) const;
    bool save(std::string_view name, const FrameRect& frame);

private:
    OrbenvaileEngine::platform::UserDefaults& defaults_;
};

}  // namespace Orbenvaile::screen_share
