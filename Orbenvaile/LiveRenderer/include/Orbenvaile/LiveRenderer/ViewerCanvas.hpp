// The content of a viewing window: the remote picture with the input layer on top. Qt's pointer,
// wheel and key events go to the session's InputView with positions in view points, Mac modifier
// bits and HID usages from the X key codes. Files and folders dragged from a file manager are
// offered to it and, once dropped, handed over as local paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"
#include "OrbenvaileMedia/InputView.hpp"

class QMimeData;

namespace Orbenvaile {

class ViewerCanvas final : public VideoGLView {
public:
    explicit ViewerCanvas(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface, QWidget* parent = nullptr);
    ~ViewerCanvas() override;

    OrbenvaileMedia::InputView& input() { return input_; }

    // Qt's modifiers as Mac modifier bits (Super as command).
    static std::uint64_t macModifiers(Qt::KeyboardModifiers modifiers);
    // The local files a drag carries, in order; other addresses are left out.
    static std::vector<std::string> localPaths(const QMimeData* data);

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
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the remote side

private:
    void key(QKeyEvent* event, bool down);
    // In draw mode and while a button is held every move counts (a drawn line keeps each of its
    // points), so Qt's merging of queued moves is off then; it is back as it was once no canvas
    // needs every move.
    void keepEveryMove();

    // What the drag over the canvas carried when it came in and moved: some sources no longer hand
    // their data over once they have dropped it (X refuses the selection at the drop's time).
    std::vector<std::string> dragged_;
    // The drag's local paths, or those it carried while it moved when they cannot be read now.
    std::vector<std::string> draggedPaths(const QMimeData* data);

    bool buttonHeld_ = false;
    bool keepsEveryMove_ = false;

    OrbenvaileMedia::InputView input_;
    int clickCount_ = 1;
};

}  // namespace Orbenvaile
