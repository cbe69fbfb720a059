// Keyboard focus made visible where the controls draw their own looks (filled and flat buttons,
// rows of a list), which leave out the style's focus mark. Whenever a control has the focus, from
// the moment its window opens (before any key), a ring in the desktop's highlight colour stands
// just outside it: a person told to Tab to a button sees where their keys go.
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
    QPointer<QWidget> control_;
    QPointer<QWidget> frame_;
};

}  // namespace Orbenvaile::views
