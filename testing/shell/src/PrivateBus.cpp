#include "testing/shell/PrivateBus.hpp"

#include "testing/shell/Process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <filesystem>

namespace testing::shell {

void ensureCoreApplication() {
    if (!QCoreApplication::instance()) new QCoreApplication(applicationArgc(), applicationArgv());
}

PrivateBus::PrivateBus() {
    char dir[] = "/tmp/orbenvaile-bus-XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    const std::string config = dir_ + "/bus.conf";
    FILE* f = std::fopen(config.c_str(), "w");
    if (!f) return;
    std::fprintf(f,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                 "<allow own=\"*\"/></policy>"
                 "</busconfig>\n",
                 dir_.c_str());
    std::fclose(f);
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    const std::string configArg = "--config-file=" + config;
    pid_ = ::fork();
    if (pid_ == 0) {
        // The bus ends with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", configArg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    address_ = "unix:path=" + dir_ + "/bus";
    for (int i = 0; i < 500 && ::access((dir_ + "/bus").c_str(), F_OK) != 0; ++i) ::usleep(10000);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool PrivateBus::up() const { return pid_ > 0 && ::access((dir_ + "/bus").c_str(), F_OK) == 0; }

bool StandIn::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    std::string line = message.member().toStdString();
    for (const auto& a : message.arguments()) {
        if (a.canConvert<QStringList>() && a.typeId() == QMetaType::QStringList) {
            line += " [" + a.toStringList().join(",").toStdString() + "]";
        } else {
            line += " " + a.toString().toStdString();
        }
    }
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(line);
    }
    QDBusMessage reply = answer ? answer(message) : QDBusMessage();
    connection.send(reply.type() == QDBusMessage::InvalidMessage ? message.createReply() : reply);
    return true;
}

std::vector<std::string> StandIn::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

namespace {
std::atomic<int> serial{0};
}

StandInServer::StandInServer(const PrivateBus& bus) : address_(bus.address()) {
    const int n = serial++;
    name_ = QString("standin-%1").arg(n);
    clientName_ = QString("client-%1").arg(n);
    thread_.start();
    QDBusConnection::connectToBus(address_, name_);
}

StandInServer::~StandInServer() {
    // Qt closes a connection later, on its own thread, and then touches every object still
    // registered there: take them off first, while they are surely alive.
    for (const auto& path : paths_) QDBusConnection(name_).unregisterObject(path);
    QDBusConnection::disconnectFromBus(clientName_);
    QDBusConnection::disconnectFromBus(name_);
    thread_.quit();
    thread_.wait();
}

bool StandInServer::own(const QString& service) { return QDBusConnection(name_).registerService(service); }

bool StandInServer::serve(const QString& path, StandIn& standIn) {
    if (standIn.thread() != &thread_) standIn.moveToThread(&thread_);
    if (!QDBusConnection(name_).registerVirtualObject(path, &standIn)) return false;
    paths_.push_back(path);
    return true;
}

QDBusConnection StandInServer::client() { return QDBusConnection::connectToBus(address_, clientName_); }

}  // namespace testing::shell
