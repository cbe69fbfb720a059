#include "OrbenvaileMedia/VideoSurface.hpp"

namespace OrbenvaileMedia {

struct VideoSurface::State {
    mutable std::mutex lock;
    dispatch::PixelBufferRef pending;          // guarded by lock
    dispatch::PixelBufferRef latest;           // guarded by lock
    VideoPlacement::Size drawableSize;         // guarded by lock
    double drawableFactor = 1;                 // guarded by lock
    bool renderScheduled = false;              // guarded by lock
    bool upscales = true;                      // guarded by lock
    bool sharpens = false;                     // guarded by lock
    std::optional<InputGeometry::Rect> pictureRect;  // guarded by lock
    std::optional<Presented> presented;        // guarded by lock
    // The window code's thread only.
    double zoom = 1;
    VideoPlacement::Size bounds;
    double scale = 1;
    VideoPlacement::Size screenPixels;

    std::function<void()> onPresented;  // guarded by lock

    void drawPending();
};

void VideoSurface::State::drawPending() {
    dispatch::PixelBufferRef picture;
    VideoPlacement::Size size;
    double factor;
    bool up;
    bool sharp;
    std::function<void()> presentedCallback;
    {
        std::lock_guard guard(lock);
        presentedCallback = onPresented;
        picture = std::move(pending);
        pending.reset();
        renderScheduled = false;
        size = drawableSize;
        factor = drawableFactor;
        up = upscales;
        sharp = sharpens;
    }
    if (!picture) return;
    // The frame stays in `latest` and is drawn again at the next redraw.
    if (!(size.width > 1) || !(size.height > 1)) return;

    const int tw = static_cast<int>(size.width);
    const int th = static_cast<int>(size.height);
    const auto placement = VideoPlacement::make(picture->width(), picture->height(), tw, th, up, sharp);
    {
        std::lock_guard guard(lock);
        pictureRect = InputGeometry::Rect{placement.x / factor, placement.y / factor, placement.width / factor,
                                          placement.height / factor};
        presented = Presented{picture, placement, VideoSize{tw, th}};
    }
    if (presentedCallback) presentedCallback();
}

namespace {
// Asks for the latest picture to be drawn again; true when a draw step must be dispatched.
bool requestRedraw(VideoSurface::State& state) {
    std::lock_guard guard(state.lock);
    if (state.pending || !state.latest) return false;
    state.pending = state.latest;
    const bool scheduled = state.renderScheduled;
    state.renderScheduled = true;
    return !scheduled;
}
}  // namespace

VideoSurface::VideoSurface(dispatch::ExecutorFactory& executors)
    : state_(std::make_shared<State>()), renderQueue_(executors.makeExecutor(dispatch::queues::render)) {}

VideoSurface::~VideoSurface() {
    // Pending draw steps hold the state, not the surface.
    renderQueue_.reset();
}

void VideoSurface::display(dispatch::PixelBufferRef picture) {
    if (!picture) return;
    bool dispatchDraw;
    {
        std::lock_guard guard(state_->lock);
        state_->pending = picture;
        state_->latest = std::move(picture);
        dispatchDraw = !state_->renderScheduled;
        state_->renderScheduled = true;
    }
    if (dispatchDraw) renderQueue_->post([state = state_] { state->drawPending(); });
}

void VideoSurface::setOnPresented(std::function<void()> onPresented) {
    std::lock_guard guard(state_->lock);
    state_->onPresented = std::move(onPresented);
}

std::optional<InputGeometry::Rect> VideoSurface::pictureRect() const {
    std::lock_guard guard(state_->lock);
    return state_->pictureRect;
}

VideoSize VideoSurface::pixelSize() const {
    std::lock_guard guard(state_->lock);
    return {static_cast<int>(state_->drawableSize.width), static_cast<int>(state_->drawableSize.height)};
}

bool VideoSurface::upscales() const {
    std::lock_guard guard(state_->lock);
    return state_->upscales;
}

bool VideoSurface::sharpensUpscaling() const {
    std::lock_guard guard(state_->lock);
    return state_->sharpens;
}

void VideoSurface::setUpscales(bool on) { setSetting(&State::upscales, on); }

void VideoSurface::setSharpensUpscaling(bool on) { setSetting(&State::sharpens, on); }

void VideoSurface::setSetting(bool State::*setting, bool on) {
    {
        std::lock_guard guard(state_->lock);
        if ((*state_).*setting == on) return;
        (*state_).*setting = on;
    }
    redrawLatest();
}

void VideoSurface::redrawLatest() {
    if (requestRedraw(*state_)) renderQueue_->post([state = state_] { state->drawPending(); });
}

void VideoSurface::layout(VideoPlacement::Size bounds, double scale, VideoPlacement::Size screenPixels) {
    state_->bounds = bounds;
    state_->scale = scale > 0 ? scale : 1;
    state_->screenPixels = screenPixels;
    const auto drawable = VideoPlacement::drawable(bounds, state_->scale, state_->zoom, screenPixels);
    bool changed;
    {
        std::lock_guard guard(state_->lock);
        changed = drawable.size != state_->drawableSize;
        state_->drawableSize = drawable.size;
        state_->drawableFactor = drawable.factor;
    }
    if (changed) redrawLatest();
}

double VideoSurface::zoomFactor() const { return state_->zoom; }

void VideoSurface::setZoomFactor(double zoom) {
    state_->zoom = zoom;
    layout(state_->bounds, state_->scale, state_->screenPixels);
}

std::optional<VideoSurface::Presented> VideoSurface::lastPresented() const {
    std::lock_guard guard(state_->lock);
    return state_->presented;
}

}  // namespace OrbenvaileMedia
