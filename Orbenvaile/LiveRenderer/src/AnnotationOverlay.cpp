#include "Orbenvaile/LiveRenderer/AnnotationOverlay.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>

#include "Orbenvaile/shell/ShellWindows.hpp"

// Last: Xlib's macros (Status, None ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Orbenvaile {

namespace {

constexpr double lineWidth = 4.0;

QPainterPath pathOf(const AnnotationLines::Line& line) {
    QPainterPath path;
    path.moveTo(line.points.front().x, line.points.front().y);
    for (std::size_t i = 1; i < line.points.size(); ++i) path.lineTo(line.points[i].x, line.points[i].y);
    return path;
}

}  // namespace

class AnnotationCanvas final : public QWidget {
public:
    AnnotationCanvas(const dispatch::Clock& clock, QRect bounds) : lines(clock) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                       Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(bounds);
    }

    // Cuts the window to what is drawn; with nothing to draw it is hidden.
    void refresh() {
        QRegion shape;
        QPainterPathStroker stroker;
        stroker.setWidth(lineWidth + 2);  // one pixel of margin for antialiasing
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        for (const auto& [key, line] : lines.lines()) {
            if (line.points.size() < 2 || lines.opacity(line) <= 0) continue;
            shape += QRegion(stroker.createStroke(pathOf(line)).toFillPolygon().toPolygon(), Qt::WindingFill);
        }
        if (shape.isEmpty()) {
            hide();
            return;
        }
        setMask(shape);
        if (!isVisible()) show();
        raise();
        update();
    }

    AnnotationLines lines;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const auto& [key, line] : lines.lines()) {
            if (line.points.size() < 2) continue;
            QColor red(255, 59, 48);
            red.setAlphaF(static_cast<float>(lines.opacity(line)));
            QPen pen(red, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.drawPath(pathOf(line));
        }
    }
};

AnnotationOverlay::AnnotationOverlay(dispatch::Executor& main, const dispatch::Clock& clock, ScreenRect screenRect,
                                     shell::WindowRegistry* registry)
    : main_(main), clock_(clock), screenRect_(std::move(screenRect)), registry_(registry) {}

AnnotationOverlay::~AnnotationOverlay() { close(); }

QWidget* AnnotationOverlay::window() const { return canvas_; }

const AnnotationLines* AnnotationOverlay::lines() const { return canvas_ ? &canvas_->lines : nullptr; }

std::optional<QRect> AnnotationOverlay::xrandrBounds(std::uint32_t output) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy || output == 0) return std::nullopt;
    std::optional<QRect> out;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    if (!res) return std::nullopt;
    XRROutputInfo* info = XRRGetOutputInfo(dpy, res, static_cast<RROutput>(output));
    if (info && info->crtc) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
            out = QRect(crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height));
            XRRFreeCrtcInfo(crtc);
        }
    }
    if (info) XRRFreeOutputInfo(info);
    XRRFreeScreenResources(res);
    return out;
}

void AnnotationOverlay::show(std::uint64_t session, std::uint32_t stroke,
                             const std::vector<AnnotationLines::Point>& points, bool end, std::uint32_t display) {
    seq_.check();
    if (!canvas_) {
        std::optional<QRect> bounds = screenRect_ ? screenRect_(display) : std::nullopt;
        if (!bounds) {
            QScreen* primary = QGuiApplication::primaryScreen();
            if (!primary) return;  // no screen: the piece is dropped, the next one tries again
            bounds = primary->geometry();
        }
        canvas_ = new AnnotationCanvas(clock_, *bounds);
        canvas_->winId();
        if (registry_) registry_->add(canvas_, level, false, true, "annotation-overlay");
    }
    canvas_->lines.add(session, stroke, points, end, canvas_->width(), canvas_->height());
    canvas_->refresh();
    if (!timer_.active()) timer_ = main_.every(AnnotationLines::fadeInterval, [this] { fadeStep(); });
}

void AnnotationOverlay::fadeStep() {
    if (!canvas_) {
        timer_.cancel();
        return;
    }
    const bool remain = canvas_->lines.fade();
    canvas_->refresh();
    if (!remain) timer_.cancel();
}

void AnnotationOverlay::close() {
    seq_.check();
    timer_.cancel();
    if (canvas_) {
        canvas_->close();
        delete canvas_.data();
    }
    canvas_ = nullptr;
}

}  // namespace Orbenvaile
