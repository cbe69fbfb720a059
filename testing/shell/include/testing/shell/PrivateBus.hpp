// A D-Bus bus of the test's own (dbus-daemon on a socket in a temporary folder, ended with the
// test), and scripted stand-ins for services on it that answer on a thread of their own.
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing::shell {

// Makes the QCoreApplication that Qt D-Bus needs, once per process.
void ensureCoreApplication();

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // False when dbus-daemon is missing or did not come up.
    bool up() const;
    QString address() const { return QString::fromStdString(address_); }

private:
    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// Answers every call on the paths it is registered at through `answer`, and records each as its
// member followed by its arguments, space-separated.
class StandIn final : public QDBusVirtualObject {
public:
    // Gives the reply to send; an invalid message sends an empty reply.
    std::function<QDBusMessage(const QDBusMessage& call)> answer;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Serves stand-ins on the bus: owns the names and the paths, on a thread of its own.
class StandInServer {
public:
    explicit StandInServer(const PrivateBus& bus);
    ~StandInServer();
    bool own(const QString& service);
    bool serve(const QString& path, StandIn& standIn);
    // A client connection to the same bus.
    QDBusConnection client();

private:
    QThread thread_;
    QString name_;
    QString clientName_;
    QString address_;
    std::vector<QString> paths_;
};

}  // namespace testing::shell
