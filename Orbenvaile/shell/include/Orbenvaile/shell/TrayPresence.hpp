// Whether the desktop shows a tray, followed through the events of whoever provides it rather than
// asked over and over: an idle program then sleeps.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>

namespace Orbenvaile::shell {

class TrayPresence {
public:
    virtual ~TrayPresence() = default;
    // Whether a tray is there now.
    virtual bool available() = 0;
    // Runs on the main thread whenever `available` may have changed.
    std::function<void()> changed;
};

// Qt's own answer, asked again only when a tray host comes or goes: the owner of the
// status-notifier watcher's name on the session bus, and on X11 the owner of the tray selection
// (XFixes tells each new owner and each owner's end on Qt's own connection). Qt can keep an X
// tray it once found after that tray has gone (while no icon of ours sits in it), so a yes also
// needs a host known to be there now.
class QtTrayPresence final : public QObject, public TrayPresence, private QAbstractNativeEventFilter {
public:
    explicit QtTrayPresence(QObject* parent = nullptr);
    ~QtTrayPresence() override;
    bool available() override;
    // Whether each source could be followed here.
    bool followsBus() const { return followsBus_; }
    bool followsX11() const { return xfixesEvent_ >= 0; }

private:
    void watchBus();
    void watchX11();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Once Qt has handled the events at hand, so that its answer already counts them.
    void changedSoon();

    bool followsBus_ = false;
    bool busOwned_ = false;  // the watcher's name has an owner
    int xfixesEvent_ = -1;   // the XFixes selection-notify event code; -1: not followed
    unsigned long selection_ = 0;
    bool xOwned_ = false;  // the tray selection has an owner
    bool pending_ = false;
};

}  // namespace Orbenvaile::shell
