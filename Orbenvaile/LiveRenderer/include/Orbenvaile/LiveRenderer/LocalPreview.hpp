// The preview of this computer's own shared display: a capture of at most 960 x 600 at 5 frames a
// second, without audio, drawn in a video view on black. It captures from creation until it leaves
// its window; without a video view, a capturable display or a capture that starts, it stays black.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileMedia {
class ScreenSource;
class VideoSurface;
}  // namespace OrbenvaileMedia

namespace Orbenvaile {

class VideoGLView;

class LocalPreview final : public QWidget {
public:
    LocalPreview(std::uint32_t display, OrbenvaileMedia::ScreenSource& source, dispatch::ExecutorFactory& executors,
                 bool withVideo, QWidget* parent = nullptr);
    ~LocalPreview() override;

    OrbenvaileMedia::ScreenCapture* capture() const { return capture_.get(); }
    VideoGLView* video() const { return video_; }
    // Captures stopped so far (tests).
    int stops() const { return stops_; }

    // Called when the preview leaves its window: the capture stops, once.
    void leftWindow();

protected:
    bool event(QEvent* event) override;

private:
    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface_;
    VideoGLView* video_ = nullptr;
    std::unique_ptr<OrbenvaileMedia::ScreenCapture> capture_;
    int stops_ = 0;
};

}  // namespace Orbenvaile
