#include "Orbenvaile/LiveRenderer/ViewerCanvas.hpp"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QMouseEvent>
#include <QWheelEvent>

#include "OrbenvaileMedia/KeyCodes.hpp"

namespace Orbenvaile {

namespace {

using Media = OrbenvaileMedia::InputView;

Media::MouseButton buttonOf(Qt::MouseButton b) {
    if (b == Qt::LeftButton) return Media::MouseButton::left;
    if (b == Qt::RightButton) return Media::MouseButton::right;
    return Media::MouseButton::other;
}

bool isModifierUsage(int hid) { return hid >= 0xE0 && hid <= 0xE7; }

}  // namespace

ViewerCanvas::ViewerCanvas(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface, QWidget* parent)
    : VideoGLView(std::move(surface), parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Whether a drop is taken is the input view's choice, made at each drag.
    setAcceptDrops(true);
    // The input view says so when draw mode starts or ends.
    input_.onCursorChanged = [this] { keepEveryMove(); };
    std::weak_ptr<OrbenvaileMedia::VideoSurface> weak = sharedSurface();
    input_.pictureRect = [weak]() -> std::optional<OrbenvaileMedia::InputGeometry::Rect> {
        auto s = weak.lock();
        if (!s) return std::nullopt;
        return s->pictureRect();
    };
}

ViewerCanvas::~ViewerCanvas() {
    input_.onCursorChanged = nullptr;
    buttonHeld_ = false;
    input_.setOnDraw({});
    keepEveryMove();
}

namespace {
// Canvases that need every move now, and whether Qt merged moves before the first of them.
int canvasesKeepingMoves = 0;
bool mergedMovesBefore = true;
}  // namespace

void ViewerCanvas::keepEveryMove() {
    const bool on = buttonHeld_ || input_.cursor() == OrbenvaileMedia::InputView::Cursor::crosshair;
    if (on == keepsEveryMove_) return;
    keepsEveryMove_ = on;
    if (on && canvasesKeepingMoves++ == 0) {
        mergedMovesBefore = QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents);
        QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    } else if (!on && --canvasesKeepingMoves == 0) {
        QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, mergedMovesBefore);
    }
}

std::uint64_t ViewerCanvas::macModifiers(Qt::KeyboardModifiers m) {
    std::uint64_t bits = 0;
    if (m & Qt::ShiftModifier) bits |= 0x20000;
    if (m & Qt::ControlModifier) bits |= 0x40000;
    if (m & Qt::AltModifier) bits |= 0x80000;
    if (m & Qt::MetaModifier) bits |= 0x100000;
    return bits;
}

std::vector<std::string> ViewerCanvas::localPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    }
    return paths;
}

std::vector<std::string> ViewerCanvas::draggedPaths(const QMimeData* data) {
    auto paths = localPaths(data);
    if (paths.empty()) return dragged_;
    dragged_ = paths;
    return paths;
}

void ViewerCanvas::dragEnterEvent(QDragEnterEvent* e) {
    dragged_.clear();
    if (input_.draggingEntered(draggedPaths(e->mimeData())) == Media::DragOperation::copy) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void ViewerCanvas::dragMoveEvent(QDragMoveEvent* e) {
    // Drops may have been switched off since the drag came in.
    if (input_.draggingEntered(draggedPaths(e->mimeData())) == Media::DragOperation::copy) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void ViewerCanvas::dragLeaveEvent(QDragLeaveEvent* e) {
    dragged_.clear();
    VideoGLView::dragLeaveEvent(e);
}

void ViewerCanvas::dropEvent(QDropEvent* e) {
    const auto paths = draggedPaths(e->mimeData());
    dragged_.clear();
    if (input_.performDragOperation(paths)) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void ViewerCanvas::mouseMoveEvent(QMouseEvent* e) {
    const Media::MouseEvent m{e->position().x(), e->position().y(), clickCount_, macModifiers(e->modifiers())};
    const auto buttons = e->buttons();
    if (buttons & Qt::LeftButton) {
        input_.mouseDragged(Media::MouseButton::left, m);
    } else if (buttons & Qt::RightButton) {
        input_.mouseDragged(Media::MouseButton::right, m);
    } else if (buttons != Qt::NoButton) {
        input_.mouseDragged(Media::MouseButton::other, m);
    } else {
        input_.mouseMoved(m);
    }
}

void ViewerCanvas::mousePressEvent(QMouseEvent* e) {
    buttonHeld_ = true;
    keepEveryMove();
    clickCount_ = 1;
    setFocus(Qt::MouseFocusReason);
    input_.mouseDown(buttonOf(e->button()),
                     {e->position().x(), e->position().y(), clickCount_, macModifiers(e->modifiers())});
}

void ViewerCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    buttonHeld_ = true;
    keepEveryMove();
    clickCount_ = 2;
    input_.mouseDown(buttonOf(e->button()),
                     {e->position().x(), e->position().y(), clickCount_, macModifiers(e->modifiers())});
}

void ViewerCanvas::mouseReleaseEvent(QMouseEvent* e) {
    input_.mouseUp(buttonOf(e->button()),
                   {e->position().x(), e->position().y(), clickCount_, macModifiers(e->modifiers())});
    buttonHeld_ = e->buttons() != Qt::NoButton;
    keepEveryMove();
}

void ViewerCanvas::wheelEvent(QWheelEvent* e) {
    Media::ScrollEvent s;
    s.x = e->position().x();
    s.y = e->position().y();
    s.modifierFlags = macModifiers(e->modifiers());
    if (!e->pixelDelta().isNull()) {
        s.precise = true;
        s.deltaX = e->pixelDelta().x();
        s.deltaY = e->pixelDelta().y();
    } else {
        // One wheel notch is 120 eighths of a degree: one line.
        s.deltaX = e->angleDelta().x() / 120.0;
        s.deltaY = e->angleDelta().y() / 120.0;
    }
    input_.scrollWheel(s);
}

void ViewerCanvas::key(QKeyEvent* e, bool down) {
    const auto hid = OrbenvaileMedia::KeyCodes::hidUsageForXKeyCode(static_cast<int>(e->nativeScanCode()));
    if (!hid) {
        e->ignore();
        return;
    }
    const Media::KeyEvent k{*hid, down, macModifiers(e->modifiers())};
    if (isModifierUsage(*hid)) {
        input_.flagsChanged(k);
        return;
    }
    const bool consumed = down ? input_.keyDown(k) : input_.keyUp(k);
    if (!consumed) e->ignore();
}

void ViewerCanvas::keyPressEvent(QKeyEvent* e) { key(e, true); }
void ViewerCanvas::keyReleaseEvent(QKeyEvent* e) { key(e, false); }

void ViewerCanvas::focusInEvent(QFocusEvent* e) {
    input_.setFocused(true);
    VideoGLView::focusInEvent(e);
}

void ViewerCanvas::focusOutEvent(QFocusEvent* e) {
    input_.setFocused(false);
    VideoGLView::focusOutEvent(e);
}

}  // namespace Orbenvaile
