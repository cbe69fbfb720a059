#include "testing/wayland/StandInPortal.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "testing/wayland/WaylandSeat.hpp"

namespace OrbenvaileWaylandTesting {
namespace {

using namespace std::chrono_literals;

constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/></method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerAxis"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="i" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

std::string escapedSender(const char* sender) {
    std::string s = sender ? sender : "";
    if (!s.empty() && s.front() == ':') s.erase(0, 1);
    for (auto& c : s)
        if (c == '.') c = '_';
    return s;
}

std::string lookupString(GVariant* dict, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(dict, key, "&s", &value) ? value : "";
}

}  // namespace

struct StandInPortal::State {
    Options options;
    mutable std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    std::string failure;
    std::vector<Call> calls;
    std::vector<std::string> sessions;
    std::vector<std::string> closed;
    int tokens = 0;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::map<std::string, guint> sessionObjects;

    void record(const char* interface, const char* method, GVariant* parameters) {
        Call call;
        call.interface = interface;
        call.method = method;
        call.signature = g_variant_get_type_string(parameters);
        gchar* printed = g_variant_print(parameters, FALSE);
        call.arguments = printed;
        g_free(printed);
        const gsize n = g_variant_n_children(parameters);
        for (gsize i = 0; i < n; ++i) {
            GVariant* child = g_variant_get_child_value(parameters, i);
            if (i == 0 && g_variant_is_of_type(child, G_VARIANT_TYPE_OBJECT_PATH))
                call.session = g_variant_get_string(child, nullptr);
            if (g_variant_is_of_type(child, G_VARIANT_TYPE_VARDICT)) {
                GVariantIter iter;
                g_variant_iter_init(&iter, child);
                const gchar* key = nullptr;
                GVariant* value = nullptr;
                while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                    gchar* text = g_variant_print(value, TRUE);
                    call.options[key] = text;
                    g_free(text);
                    g_variant_unref(value);
                }
            }
            g_variant_unref(child);
        }
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    // Answers a request: returns its path, then emits its Response.
    void respond(GDBusMethodInvocation* invocation, GVariant* options, guint32 code, GVariant* results) {
        const std::string path = std::string("/org/freedesktop/portal/desktop/request/") +
                                 escapedSender(g_dbus_method_invocation_get_sender(invocation)) + "/" +
                                 lookupString(options, "handle_token");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        g_dbus_connection_emit_signal(bus, g_dbus_method_invocation_get_sender(invocation), path.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    static GVariant* emptyResults() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

    bool knownSession(const std::string& handle) {
        std::lock_guard lock(mutex);
        return std::find(sessions.begin(), sessions.end(), handle) != sessions.end() &&
               std::find(closed.begin(), closed.end(), handle) == closed.end();
    }

    void call(const char* sender, const char* path, const char* interface, const char* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
        record(interface, method, parameters);
        const std::string m = method;
        if (std::string(interface) == "org.freedesktop.portal.Session") {
            std::lock_guard lock(mutex);
            closed.push_back(path);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (m == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            const std::string handle = std::string("/org/freedesktop/portal/desktop/session/") + escapedSender(sender) +
                                       "/" + lookupString(options, "session_handle_token");
            registerSession(handle);
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(handle.c_str()));
            respond(invocation, options, 0, g_variant_builder_end(&results));
            g_variant_unref(options);
            return;
        }
        GVariant* session = g_variant_get_child_value(parameters, 0);
        const std::string handle = g_variant_get_string(session, nullptr);
        g_variant_unref(session);
        if (!knownSession(handle)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                                                       "Invalid session");
            return;
        }
        if (m == "SelectSources" || m == "SelectDevices") {
            GVariant* options = g_variant_get_child_value(parameters, 1);
            respond(invocation, options, 0, emptyResults());
            g_variant_unref(options);
        } else if (m == "Start") {
            GVariant* options = g_variant_get_child_value(parameters, 2);
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            if (this->options.startResponse == 0) {
                GVariantBuilder streams;
                g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
                for (const auto& s : this->options.streams) {
                    GVariantBuilder props;
                    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&props, "{sv}", "position", g_variant_new("(ii)", s.x, s.y));
                    g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", s.width, s.height));
                    g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
                    g_variant_builder_add(&streams, "(u@a{sv})", s.node, g_variant_builder_end(&props));
                }
                g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
                if (std::string(interface) == "org.freedesktop.portal.RemoteDesktop")
                    g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(3));
                std::string token;
                {
                    std::lock_guard lock(mutex);
                    token = "token-" + std::to_string(++tokens);
                }
                g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
            }
            respond(invocation, options, this->options.startResponse, g_variant_builder_end(&results));
            g_variant_unref(options);
        } else if (m == "OpenPipeWireRemote") {
            GUnixFDList* fds = g_unix_fd_list_new();
            int fd = -1;
            if (!this->options.pipeWireSocket.empty()) {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, this->options.pipeWireSocket.c_str(), sizeof address.sun_path - 1);
                fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    close(fd);
                    fd = -1;
                }
            }
            if (fd < 0) fd = open("/dev/null", O_RDWR | O_CLOEXEC);
            const gint index = g_unix_fd_list_append(fds, fd, nullptr);
            close(fd);
            g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
            g_object_unref(fds);
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);  // the Notify calls
        }
    }

    GVariant* property(const char* interface, const char* name) const {
        const std::string i = interface, n = name;
        if (n == "version") return g_variant_new_uint32(i == "org.freedesktop.portal.ScreenCast" ? 4 : i == "org.freedesktop.portal.RemoteDesktop" ? 2 : 1);
        if (n == "AvailableSourceTypes") return g_variant_new_uint32(1);
        if (n == "AvailableCursorModes") return g_variant_new_uint32(3);
        if (n == "AvailableDeviceTypes") return g_variant_new_uint32(3);
        return nullptr;
    }

    static const GDBusInterfaceVTable* vtable() {
        static const GDBusInterfaceVTable table = {
            [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                static_cast<State*>(data)->call(sender, path, interface, method, parameters, invocation);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name, GError**,
               gpointer data) -> GVariant* { return static_cast<State*>(data)->property(interface, name); },
            nullptr,
            {nullptr}};
        return &table;
    }

    void registerSession(const std::string& handle) {
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, "org.freedesktop.portal.Session");
        const guint id = g_dbus_connection_register_object(bus, handle.c_str(), info, vtable(), this, nullptr, nullptr);
        std::lock_guard lock(mutex);
        sessions.push_back(handle);
        sessionObjects[handle] = id;
    }

    void run(const std::string& address) {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        node = g_dbus_node_info_new_for_xml(introspection, &error);
        bool ok = bus && node;
        if (ok) {
            for (const char* name : {"org.freedesktop.portal.ScreenCast", "org.freedesktop.portal.RemoteDesktop"}) {
                if (!options.remoteDesktop && std::string(name) == "org.freedesktop.portal.RemoteDesktop") continue;
                ok = ok && g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                                             g_dbus_node_info_lookup_interface(node, name), vtable(),
                                                             this, nullptr, &error) > 0;
            }
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            ok = ok && reply;
            if (reply) g_variant_unref(reply);
        }
        {
            std::lock_guard lock(mutex);
            if (!ok) failure = error ? error->message : "the stand-in portal could not start";
            started = true;
        }
        g_clear_error(&error);
        ready.notify_all();
        if (ok) g_main_loop_run(loop);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }
};

std::unique_ptr<StandInPortal> StandInPortal::start(const Options& options, std::string& why) {
    char dir[] = "/tmp/oportal.XXXXXX";
    if (!mkdtemp(dir)) return why = "no temporary folder", nullptr;
    std::unique_ptr<StandInPortal> portal(new StandInPortal);
    portal->dir_ = dir;
    const std::string config = portal->dir_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << portal->dir_
                          << "/bus</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    portal->bus_ = ChildProcess::start({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
                                       {"PATH=/usr/bin:/bin"}, why);
    if (!portal->bus_) {
        why = "dbus-daemon is not installed: " + why;
        return nullptr;
    }
    if (!portal->bus_->waitFor([](const std::string& l) { return l.rfind("unix:", 0) == 0; }, 10s)) {
        why = "the private bus did not start";
        return nullptr;
    }
    portal->address_ = "unix:path=" + portal->dir_ + "/bus";
    auto state = std::make_shared<State>();
    state->options = options;
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    portal->state_ = state;
    portal->thread_ = std::thread([state, address = portal->address_] { state->run(address); });
    std::unique_lock lock(state->mutex);
    state->ready.wait(lock, [&] { return state->started; });
    if (!state->failure.empty()) {
        why = "the stand-in portal did not start: " + state->failure;
        lock.unlock();
        return nullptr;
    }
    return portal;
}

StandInPortal::~StandInPortal() {
    if (state_) {
        g_main_loop_quit(state_->loop);
        g_main_context_wakeup(state_->context);
        if (thread_.joinable()) thread_.join();
        g_main_loop_unref(state_->loop);
        g_main_context_unref(state_->context);
    }
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<StandInPortal::Call> StandInPortal::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<std::string> StandInPortal::sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions;
}

std::vector<std::string> StandInPortal::closedSessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

void StandInPortal::closeSession(const std::string& handle) {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed.push_back(handle);
    }
    g_dbus_connection_emit_signal(state_->bus, nullptr, handle.c_str(), "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(@a{sv})", State::emptyResults()), nullptr);
    g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

std::string StandInPortal::lastToken() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokens ? "token-" + std::to_string(state_->tokens) : "";
}

}  // namespace OrbenvaileWaylandTesting
