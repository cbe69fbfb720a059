#include "Orbenvaile/shell/TrayPresence.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <xcb/xcb.h>

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace Orbenvaile::shell {

namespace {
const QString kWatcherName = "org.kde.StatusNotifierWatcher";
}

QtTrayPresence::QtTrayPresence(QObject* parent) : QObject(parent) {
    watchBus();
    watchX11();
}

QtTrayPresence::~QtTrayPresence() {
    if (followsX11() && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool QtTrayPresence::available() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    return busOwned_ || !followsX11() || xOwned_;
}

void QtTrayPresence::watchBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watcher = new QDBusServiceWatcher(kWatcherName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                busOwned_ = !newOwner.isEmpty();
                changedSoon();
            });
    // Asked once, after the watch is set, so that no change falls between.
    if (QDBusConnectionInterface* daemon = bus.interface()) busOwned_ = daemon->isServiceRegistered(kWatcherName);
    followsBus_ = true;
}

void QtTrayPresence::watchX11() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* d = x11 ? x11->display() : nullptr;
    if (!d) return;
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase)) return;
    int major = 0;
    int minor = 0;
    if (!XFixesQueryVersion(d, &major, &minor) || major < 1) return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    selection_ = XInternAtom(d, name.c_str(), False);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Asked once, after the watch is set, so that no change falls between.
    xOwned_ = XGetSelectionOwner(d, selection_) != 0;
    xfixesEvent_ = eventBase + XFixesSelectionNotify;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool QtTrayPresence::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != xfixesEvent_) return false;
    // On the wire: code, subtype, sequence, window, owner, selection. Only a new owner names one;
    // an owner's window or client ending leaves the selection without.
    const auto* bytes = reinterpret_cast<const unsigned char*>(event);
    std::uint32_t owner = 0;
    std::uint32_t selection = 0;
    std::memcpy(&owner, bytes + 8, sizeof owner);
    std::memcpy(&selection, bytes + 12, sizeof selection);
    if (selection != selection_) return false;
    xOwned_ = bytes[1] == XFixesSetSelectionOwnerNotify && owner != 0;
    changedSoon();
    return false;
}

void QtTrayPresence::changedSoon() {
    if (std::exchange(pending_, true)) return;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        if (changed) changed();
    });
}

}  // namespace Orbenvaile::shell
