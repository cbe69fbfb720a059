// The rule every press source keeps, whatever tells it who pressed. A filter on the application
// follows Qt's deliveries: a button answers within the delivery of its press or release, and
// anything else that is dispatched (a queued call, a timer, a socket, an accessibility-bus call)
// starts a delivery of its own, so the press is no longer the one being handled. Each source only
// gives its evidence of the press being delivered: whether it is a controller's, and whether the
// pointer stood where a controller's input left it.
//
// The keyboard focus is judged here too. A key counts for nothing on a widget a controller's input
// put the focus on: its Tab, or its click (or the person's click that did not count) that focused
// the widget, or a window it opened that put the focus there as it opened. The focus counts as the
// person's again once their own Tab or click moves it there; focus that a window the person or the
// program opened put there is the person's.
//
// While a controller is connected (or left a moment ago: ControllerPresence), though, a window that
// opens other than in the delivery of the person's own press may be the controller's doing,
// whoever asked for it: a later copy of the program started from a terminal or a launcher, a tray
// icon that the desktop's panel serves over D-Bus, whose click arrives as a queued call. Such a
// window is taken as the controller's; a window the network opens (a ring, a request) is not,
// whoever is connected.
#pragma once

#include <QObject>
#include <functional>

#include "Orbenvaile/shell/ShellWindows.hpp"

class QInputEvent;
class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace Orbenvaile::platform {

class PressJudge : public QObject, public shell::PressSource {
public:
    bool currentPressIsInjected() override { return delivering_ && verdict_.injected; }
    bool currentPressFollowsRemotePointer() override { return delivering_ && verdict_.remotePointer; }
    bool currentPressFollowsRemoteFocus() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Whether a controller is connected now, or its input is on its way; none: never.
    std::function<bool()> controllerConnected;

protected:
    // What a source knows of the press or release being delivered.
    struct Evidence {
        bool injected = false;       // a controller's (or another program's) press
        bool remotePointer = false;  // the person's, where a controller left the pointer
    };
    // Installs itself on the running application.
    PressJudge();
    ~PressJudge() override;
    virtual Evidence pointerEvidence(const QMouseEvent& event) = 0;
    virtual Evidence keyEvidence(const QKeyEvent& event) = 0;
    virtual Evidence touchEvidence(const QInputEvent& event) = 0;
    // Every event the application hands on, before it is judged: for sources that follow motion.
    virtual void seen(QObject* /*watched*/, QEvent* /*event*/) {}
    // What posted input's claim on a pointer press makes of it: a posted button down makes it a
    // controller's press; the pointer left where posted input put it, the person's unlooking click.
    static Evidence postedEvidence(PostedPointer::Claim claim) {
        return {claim == PostedPointer::Claim::pressed, claim == PostedPointer::Claim::parked};
    }

private:
    void deliver(QObject* watched, Evidence evidence, bool key);
    void noteFocus(QObject* widget, Qt::FocusReason reason);
    void noteOpened(QWidget& window);
    bool delivering_ = false;
    bool deliveringKey_ = false;
    Evidence verdict_;
};

}  // namespace Orbenvaile::platform
