// How the application stands towards the person, told to telemetry: shown again after all its
// windows were hidden, no longer the active application, all its windows hidden, quitting. On this
// desktop an application is "hidden" when none of its windows shows (the tray icon stays), and
// "shown" when one shows again. Main thread only.
#pragma once

#include <QObject>
#include <functional>

#include "KTWelkorLite/Facade.hpp"

namespace Orbenvaile::shell {

class AppPresence final : public QObject {
public:
    using Notify = std::function<void(KTWelkorLite::WelkorAppNotification)>;

    // Watches the application's state, its windows and its end from now on.
    explicit AppPresence(Notify notify, QObject* parent = nullptr);

    // The steps, each told once per change.
    void stateChanged(Qt::ApplicationState state);
    void windowsShown(bool anyShown);
    void quitting();

    // Whether a window the person sees is shown now (menus, tool tips and windows that take no
    // input do not count).
    static bool anyWindowShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recheckSoon();

    Notify notify_;
    Qt::ApplicationState state_;
    bool sawWindow_ = false;
    bool hidden_ = false;
    bool quitting_ = false;
    bool recheckPending_ = false;
};

}  // namespace Orbenvaile::shell
