// Where a picture goes in a drawable and how it is sampled: fitted with its aspect kept and
// centred, drawn at size (bilinear), reduced through a box filter of up to 8 x 8 taps, or
// enlarged and sharpened. And the drawable's own size for a view.
#pragma once

#include <compare>

namespace OrbenvaileMedia {

struct VideoPlacement {
    struct Filter {
        enum class Kind { reduced, bilinear, sharpened };
        Kind kind = Kind::bilinear;
        int taps = 0;  // 2 to 8 when reduced, else 0

        static Filter reduced(int taps) { return {Kind::reduced, taps}; }
        static Filter bilinear() { return {Kind::bilinear, 0}; }
        static Filter sharpened() { return {Kind::sharpened, 0}; }
        bool operator==(const Filter&) const = default;
    };

    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Drawable {
        Size size;
        double factor = 1;  // drawable pixels per view point
        bool operator==(const Drawable&) const = default;
    };

    static constexpr double sharpenAbove = 1.05;
    static constexpr double filterReductionAbove = 1.5;
    static constexpr int maxTaps = 8;

    int x = 0;       // from the drawable's left edge, in drawable pixels
    int y = 0;       // from its top edge
    int width = 1;   // at least 1
    int height = 1;
    Filter filter;

    bool operator==(const VideoPlacement&) const = default;

    // A frame of fw x fh in a drawable of tw x th: reduced to fit when it is larger, enlarged only
    // with `upscales`; an odd margin leaves the extra pixel on the right or bottom.
    static VideoPlacement make(int frameWidth, int frameHeight, int targetWidth, int targetHeight, bool upscales,
                               bool sharpens);

    // The drawable for view bounds (points) at a backing scale and zoom, capped at twice the
    // screen's larger pixel side and at 8192 pixels; each side at least 1.
    static Drawable drawable(Size bounds, double scale, double zoom, Size screenPixels);
};

}  // namespace OrbenvaileMedia
