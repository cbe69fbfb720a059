// Keyboard focus made visible where the controls draw their own looks (filled and flat buttons,
// rows of a list), which leave out the style's focus mark. As on this desktop, focus shows once it
// is moved by the keyboard (Tab, Shift+Tab, a shortcut) and until a click: a ring in the desktop's
// highlight colour stands just outside the control that has it.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace Orbenvaile::views {

class FocusRing final : public QObject {
public:
    // Rings the controls inside `area` (a window, or a part of one that stays); a child of it.
    explicit FocusRing(QWidget& area);

    // The control the ring stands around now; none while no ring shows.
    QWidget* ringed() const;
    // The ring's own widget while there is one, for tests and screenshots.
    QWidget* ringWidget() const { return frame_.data(); }
    // A control that draws no ring of its own accord: it still takes the focus, but no ring shows.
    static void leaveOut(QWidget& control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inside(const QObject* object) const;
    void ring(QWidget* control);
    void place();

    QWidget& area_;
    bool byKeyboard_ = false;
    QPointer<QWidget> control_;
    QPointer<QWidget> frame_;
};

}  // namespace Orbenvaile::views
