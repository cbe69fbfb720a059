// Draws what a VideoSurface presents with OpenGL: the newest NV12 picture as two textures (luma,
// interleaved chroma), converted from BT.709 video range in the fragment shader, placed and
// filtered as the surface decided (bilinear, a box filter of up to 8 x 8 taps, or a cubic
// enlargement). Tells the surface its size whenever it changes. Main thread only.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <memory>

#include "OrbenvaileMedia/VideoSurface.hpp"
#include "dispatch/WeakOwner.hpp"

class QOpenGLShaderProgram;

namespace Orbenvaile {

class VideoGLView : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    VideoGLView(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface, QWidget* parent = nullptr);
    ~VideoGLView() override;

    // Whether OpenGL contexts can be made here at all; without one no video view is made.
    static bool glAvailable();

    OrbenvaileMedia::VideoSurface& surface() const { return *surface_; }
    const std::shared_ptr<OrbenvaileMedia::VideoSurface>& sharedSurface() const { return surface_; }
    // Pictures drawn so far (tests, benchmarks).
    std::uint64_t drawnCount() const { return drawn_; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;

private:
    void tellLayout();

    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    unsigned textures_[2] = {0, 0};
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    std::uint64_t drawn_ = 0;
    bool ready_ = false;
    dispatch::WeakOwner owner_;
};

}  // namespace Orbenvaile
