#include "testing/atspi/TrayHost.hpp"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <thread>

namespace testing::atspi {

namespace {

const QString kWatcher = "org.kde.StatusNotifierWatcher";
const QString kProperties = "org.freedesktop.DBus.Properties";

// Qt reads the host's presence through an introspected interface, so the watcher describes itself.
const QString kWatcherXml = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
</node>)";

QVariant watcherProperty(const QString& name) {
    if (name == "IsStatusNotifierHostRegistered") return true;
    if (name == "ProtocolVersion") return 0;
    return QStringList{};
}

}  // namespace

TrayHost::TrayHost(const testing::shell::PrivateBus& bus) : server_(bus) {
    watcher_.answer = [](const QDBusMessage& call) -> QDBusMessage {
        if (call.member() == "Introspect") return call.createReply(kWatcherXml);
        if (call.interface() == kProperties && call.member() == "Get" && call.arguments().size() == 2)
            return call.createReply(QVariant::fromValue(QDBusVariant(watcherProperty(call.arguments()[1].toString()))));
        if (call.interface() == kProperties && call.member() == "GetAll") {
            QVariantMap all;
            for (const char* p : {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"})
                all[p] = watcherProperty(p);
            return call.createReply(all);
        }
        return {};
    };
    owned_ = server_.serve("/StatusNotifierWatcher", watcher_) && server_.own(kWatcher);
}

std::string TrayHost::waitForItem(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (item_.empty() && std::chrono::steady_clock::now() < deadline) {
        const auto calls = watcher_.calls();
        for (auto i = seen_; i < calls.size() && item_.empty(); ++i) {
            const std::string prefix = "RegisterStatusNotifierItem ";
            if (calls[i].starts_with(prefix)) item_ = calls[i].substr(prefix.size());
        }
        if (item_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return item_;
}

void TrayHost::forgetItem() {
    item_.clear();
    seen_ = watcher_.calls().size();
}

std::vector<std::string> TrayHost::items() {
    std::vector<std::string> out;
    const std::string prefix = "RegisterStatusNotifierItem ";
    for (const auto& call : watcher_.calls())
        if (call.starts_with(prefix)) out.push_back(call.substr(prefix.size()));
    return out;
}

bool TrayHost::click(const std::string& label, std::string& why) {
    if (item_.empty()) {
        why = "no tray icon registered";
        return false;
    }
    QDBusConnection bus = server_.client();
    const QString service = QString::fromStdString(item_);
    auto get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", kProperties, "Get");
    get << QString("org.kde.StatusNotifierItem") << QString("Menu");
    const auto menuReply = bus.call(get, QDBus::Block, 5000);
    if (menuReply.type() != QDBusMessage::ReplyMessage || menuReply.arguments().isEmpty()) {
        why = "the icon has no menu: " + menuReply.errorMessage().toStdString();
        return false;
    }
    const QString menu = menuReply.arguments()[0].value<QDBusVariant>().variant().value<QDBusObjectPath>().path();

    // The entries' labels; the menu numbers its entries from 1 in the order the program made them.
    QList<int> ids;
    for (int id = 1; id <= 200; ++id) ids << id;
    auto props = QDBusMessage::createMethodCall(service, menu, "com.canonical.dbusmenu", "GetGroupProperties");
    props << QVariant::fromValue(ids) << QStringList{"label"};
    const auto reply = bus.call(props, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        why = "the menu did not list its entries: " + reply.errorMessage().toStdString();
        return false;
    }
    const auto items = reply.arguments()[0].value<QDBusArgument>();
    std::optional<int> found;
    std::string seen;
    items.beginArray();
    while (!items.atEnd()) {
        int id = 0;
        QVariantMap properties;
        items.beginStructure();
        items >> id >> properties;
        items.endStructure();
        const std::string text = properties.value("label").toString().toStdString();
        seen += " \"" + text + "\"";
        if (text == label) found = id;
    }
    items.endArray();
    if (!found) {
        why = "no entry \"" + label + "\" among" + seen;
        return false;
    }
    auto event = QDBusMessage::createMethodCall(service, menu, "com.canonical.dbusmenu", "Event");
    event << *found << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    const auto done = bus.call(event, QDBus::Block, 5000);
    if (done.type() != QDBusMessage::ReplyMessage) {
        why = "the click was refused: " + done.errorMessage().toStdString();
        return false;
    }
    return true;
}

}  // namespace testing::atspi
