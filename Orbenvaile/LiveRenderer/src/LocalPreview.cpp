#include "Orbenvaile/LiveRenderer/LocalPreview.hpp"

#include <QEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"
#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/VideoSurface.hpp"

namespace Orbenvaile {

LocalPreview::LocalPreview(std::uint32_t display, OrbenvaileMedia::ScreenSource& source,
                           dispatch::ExecutorFactory& executors, bool withVideo, QWidget* parent)
    : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    if (withVideo) {
        surface_ = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
        video_ = new VideoGLView(surface_, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(video_);
    }
    if (!OrbenvaileMedia::ScreenCapture::hasPermission()) return;
    const auto displays = OrbenvaileMedia::CaptureDisplay::all(source);
    auto chosen = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == display; });
    if (chosen == displays.end()) {
        if (displays.empty()) return;
        chosen = displays.begin();
    }
    const auto size = chosen->fitted(960, 600);
    capture_ = std::make_unique<OrbenvaileMedia::ScreenCapture>(source, executors, *chosen, size.width, size.height, 5,
                                                               true, false, std::set<std::string>{},
                                                               std::set<std::string>{});
    std::weak_ptr<OrbenvaileMedia::VideoSurface> weak = surface_;
    capture_->setOnFrame([weak](const dispatch::PixelBufferRef& picture, std::int64_t) {
        if (auto s = weak.lock()) s->display(picture);
    });
    capture_->setOnIdle([weak](const dispatch::PixelBufferRef& picture) {
        if (auto s = weak.lock()) s->display(picture);
    });
    // A failure to start leaves the preview black; nobody waits for it.
    (void)capture_->start();
}

LocalPreview::~LocalPreview() = default;

void LocalPreview::leftWindow() {
    if (!capture_) return;
    auto capture = std::move(capture_);
    ++stops_;
    (void)capture->stop();
}

bool LocalPreview::event(QEvent* e) {
    // Taken out of its window: closed with it, or moved to no window at all.
    if (e->type() == QEvent::Hide && !isVisible() && (!window() || window() == this || !window()->isVisible())) {
        leftWindow();
    }
    if (e->type() == QEvent::ParentChange && !parentWidget()) leftWindow();
    return QWidget::event(e);
}

}  // namespace Orbenvaile
