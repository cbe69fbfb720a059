#include "Orbenvaile/platform/DBusPower.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace Orbenvaile::platform {

namespace {

constexpr int callTimeoutMs = 3000;
const char* const kScreenSaverService = "org.freedesktop.ScreenSaver";
const char* const kScreenSaverPath = "/org/freedesktop/ScreenSaver";

QDBusMessage screenSaverCall(const char* method) {
    return QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, method);
}

}  // namespace

DBusPowerAssertions::DBusPowerAssertions(QDBusConnection system, QDBusConnection session, dispatch::LogSink& log)
    : system_(std::move(system)), session_(std::move(session)), log_(log) {}

DBusPowerAssertions::~DBusPowerAssertions() {
    while (!held_.empty()) release(held_.begin()->first);
}

std::uint32_t DBusPowerAssertions::create(Kind kind, const std::string& name) {
    const QString why = QString::fromStdString(name);
    if (kind == Kind::preventIdleSystemSleep) {
        auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "Inhibit");
        call << QString("idle") << QString("Orbenvaile") << why << QString("block");
        QDBusReply<QDBusUnixFileDescriptor> reply = system_.call(call, QDBus::Block, callTimeoutMs);
        if (!reply.isValid() || !reply.value().isValid()) {
            log_.write(dispatch::LogLevel::error, "app",
                       "logind did not take the idle inhibitor: " + reply.error().message().toStdString());
            return 0;
        }
        // The reply's descriptor closes with the reply: keep a copy of our own.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return 0;
        held_[next_] = Inhibitor{fd};
    } else {
        auto call = screenSaverCall("Inhibit");
        call << QString("Orbenvaile") << why;
        QDBusReply<uint> reply = session_.call(call, QDBus::Block, callTimeoutMs);
        if (!reply.isValid()) {
            log_.write(dispatch::LogLevel::error, "app",
                       "The screen saver did not take the inhibitor: " + reply.error().message().toStdString());
            return 0;
        }
        held_[next_] = Cookie{reply.value()};
    }
    const std::uint32_t id = next_++;
    if (next_ == 0) next_ = 1;
    return id;
}

void DBusPowerAssertions::release(std::uint32_t id) {
    auto it = held_.find(id);
    if (it == held_.end()) return;
    if (auto* inhibitor = std::get_if<Inhibitor>(&it->second)) {
        ::close(inhibitor->fd);
    } else {
        auto call = screenSaverCall("UnInhibit");
        call << static_cast<uint>(std::get<Cookie>(it->second).value);
        session_.call(call, QDBus::Block, callTimeoutMs);
    }
    held_.erase(it);
}

void DBusPowerAssertions::declareUserActivity(const std::string&) {
    session_.call(screenSaverCall("SimulateUserActivity"), QDBus::Block, callTimeoutMs);
}

}  // namespace Orbenvaile::platform
