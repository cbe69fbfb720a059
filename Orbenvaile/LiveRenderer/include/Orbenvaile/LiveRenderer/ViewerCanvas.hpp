// The content of a viewing window: the remote picture with the input layer on top. Qt's pointer,
// wheel and key events go to the session's InputView with positions in view points, Mac modifier
// bits and HID usages from the X key codes.
#pragma once

#include <cstdint>

#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"
#include "OrbenvaileMedia/InputView.hpp"

namespace Orbenvaile {

class ViewerCanvas final : public VideoGLView {
public:
    explicit ViewerCanvas(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface, QWidget* parent = nullptr);
    ~ViewerCanvas() override;

    OrbenvaileMedia::InputView& input() { return input_; }

    // Qt's modifiers as Mac modifier bits (Super as command).
    static std::uint64_t macModifiers(Qt::KeyboardModifiers modifiers);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the remote side

private:
    void key(QKeyEvent* event, bool down);
    // In draw mode and while a button is held every move counts (a drawn line keeps each of its
    // points), so Qt's merging of queued moves is off then; it is back as it was once no canvas
    // needs every move.
    void keepEveryMove();

    bool buttonHeld_ = false;
    bool keepsEveryMove_ = false;

    OrbenvaileMedia::InputView input_;
    int clickCount_ = 1;
};

}  // namespace Orbenvaile
