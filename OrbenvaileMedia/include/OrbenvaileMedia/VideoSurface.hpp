// The video view without a GPU: takes NV12 pictures from any thread, keeps only the newest, and
// on its "orbenvaile.render" executor places each one in the drawable (VideoPlacement) and presents
// it without drawing. It reports where the last picture lies in the view, which the input view
// uses to map pointer positions. The GPU view of the UI draws what this presents.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "OrbenvaileMedia/InputGeometry.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"
#include "OrbenvaileMedia/VideoPlacement.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia {

class VideoSurface {
public:
    struct Presented {
        dispatch::PixelBufferRef picture;
        VideoPlacement placement;
        VideoSize drawable;
    };

    explicit VideoSurface(dispatch::ExecutorFactory& executors);
    ~VideoSurface();
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    // Any thread; returns at once. A picture handed in while one waits replaces it undrawn.
    void display(dispatch::PixelBufferRef picture);

    // Where the last presented picture lies, in view points from the top-left corner; none until
    // one has been presented.
    std::optional<InputGeometry::Rect> pictureRect() const;
    // The drawable's size in pixels.
    VideoSize pixelSize() const;

    // Whether pictures smaller than the view are enlarged (default on) and enlarged ones sharpened
    // (default off). A change draws the latest picture again.
    bool upscales() const;
    void setUpscales(bool on);
    bool sharpensUpscaling() const;
    void setSharpensUpscaling(bool on);

    // The window code tells the view's bounds in points, its backing scale and the screen's size
    // in pixels whenever one changes; a new drawable size draws the latest picture again.
    void layout(VideoPlacement::Size bounds, double scale, VideoPlacement::Size screenPixels);
    double zoomFactor() const;
    void setZoomFactor(double zoom);

    // Called on the render executor after each presented picture.
    void setOnPresented(std::function<void()> onPresented);

    // The last presented picture with its placement: what a drawing view shows.
    std::optional<Presented> lastPresented() const;

    struct State;

private:
    void setSetting(bool State::*setting, bool on);
    void redrawLatest();

    std::shared_ptr<State> state_;
    std::unique_ptr<dispatch::Executor> renderQueue_;
};

}  // namespace OrbenvaileMedia
