// The curtain's cover windows: one per monitor, above every other window, letting clicks
// through to the windows beneath. Their ids are X window ids, so screen capture can leave them out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Orbenvaile::control {

// The refusal of covers on a colour-mapped screen, as the viewer who asked is told.
inline constexpr const char* coversNeedTrueColour = "the curtain needs a true-colour screen on that computer";

// A picture for one cover: xRGB pixels (0x00RRGGBB), row after row, `width` * `height` of them.
struct CoverPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

class CoverWindows {
public:
    virtual ~CoverWindows() = default;
    // Closes the covers there are and makes one per monitor now; their ids, in monitor order.
    virtual std::vector<std::uint32_t> cover() = 0;
    virtual void uncover() = 0;
    // `onChange` runs on the main executor whenever the monitors change, until stopWatching().
    virtual void watchScreens(std::function<void()> onChange) = 0;
    virtual void stopWatching() = 0;
    // What each cover shows: `draw`'s picture for the cover's size in pixels, asked for on the
    // main executor whenever a cover is made and on redraw(). Without it (or with a picture of
    // another size) a cover is plain black.
    virtual void setContent(std::function<CoverPicture(int width, int height)> draw) = 0;
    virtual void redraw() = 0;
    // Why covers could not show their picture on this screen (a colour-mapped one); none when
    // they can. The curtain does not rise over covers that would stay black.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

}  // namespace Orbenvaile::control
