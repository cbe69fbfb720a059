#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"

namespace OrbenvaileMedia::portal {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";

constexpr guint32 monitorSource = 1;
constexpr guint32 keyboardAndPointer = 1 | 2;
constexpr guint32 cursorHidden = 1, cursorEmbedded = 2;
constexpr guint32 persistUntilRevoked = 2;

std::atomic<unsigned> tokenCounter{0};

std::string newToken() {
    return "orbenvaile" + std::to_string(::getpid()) + "_" + std::to_string(tokenCounter.fetch_add(1));
}

GVariant* noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

std::string errorText(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

_GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    if (address.empty()) {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    }
    if (!bus) throw PortalError("the session bus cannot be reached: " + errorText(error));
    return bus;
}

// A property of the portal; none when it cannot be read (that interface is missing).
GVariant* property(GDBusConnection* bus, const char* interface, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, portalName, portalPath, "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

guint32 uintProperty(GDBusConnection* bus, const char* interface, const char* name) {
    GVariant* value = property(bus, interface, name);
    guint32 result = 0;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    return result;
}

}  // namespace

// One request of the portal: subscribe to its Response before calling, then wait for it on a
// main context of our own.
struct PortalSession::Conversation {
    GDBusConnection* bus;
    std::chrono::milliseconds timeout;
    GMainContext* context = g_main_context_new();

    ~Conversation() { g_main_context_unref(context); }

    std::string requestPath(const std::string& token) const {
        std::string sender = g_dbus_connection_get_unique_name(bus);
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        for (auto& c : sender)
            if (c == '.') c = '_';
        return std::string(portalPath) + "/request/" + sender + "/" + token;
    }

    // Calls `method` whose last argument is the options dictionary `options` (handle_token added
    // here) and returns the results of its Response. Throws PortalError on refusal.
    GVariant* request(const char* interface, const char* method, GVariant* leading, GVariantBuilder* options,
                      const char* what) {
        const std::string token = newToken();
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        struct Answer {
            bool done = false;
            guint32 code = 2;
            GVariant* results = nullptr;
        } answer;
        g_main_context_push_thread_default(context);
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, portalName, "org.freedesktop.portal.Request", "Response", requestPath(token).c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* a = static_cast<Answer*>(data);
                if (a->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
                g_variant_get(parameters, "(u@a{sv})", &a->code, &a->results);
                a->done = true;
            },
            &answer, nullptr);
        GVariant* arguments = nullptr;
        GVariant* dict = g_variant_builder_end(options);
        if (leading) {
            // `leading` is a tuple of the arguments before the options.
            const gsize n = g_variant_n_children(leading);
            std::vector<GVariant*> children;
            for (gsize i = 0; i < n; ++i) children.push_back(g_variant_get_child_value(leading, i));
            children.push_back(dict);
            arguments = g_variant_new_tuple(children.data(), children.size());
            for (gsize i = 0; i < n; ++i) g_variant_unref(children[i]);
            g_variant_unref(g_variant_ref_sink(leading));
        } else {
            arguments = g_variant_new_tuple(&dict, 1);
        }
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, portalName, portalPath, interface, method, arguments,
                                        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        std::string failure;
        if (!reply) {
            failure = std::string("the portal refused ") + what + ": " + errorText(error);
        } else {
            g_variant_unref(reply);
            const auto until = std::chrono::steady_clock::now() + timeout;
            while (!answer.done && std::chrono::steady_clock::now() < until)
                if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
            if (!answer.done) failure = std::string("the portal did not answer ") + what + " in time";
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        if (!failure.empty()) throw PortalError(failure);
        if (answer.results && answer.code != 0) g_variant_unref(answer.results);
        // Response 1: the person cancelled the desktop's dialog.
        if (answer.code == 1)
            throw PortalError(std::string("screen sharing was not allowed (") + what + ")",
                              PortalError::Kind::refusedByPerson);
        if (answer.code != 0) throw PortalError(std::string("the portal could not ") + what);
        return answer.results;
    }
};

PortalSession::PortalSession(PortalOptions options) : options_(std::move(options)) {
    bus_ = connect(options_.busAddress);
    try {
        Conversation talk{bus_, options_.timeout};
        const guint32 screenCastVersion = uintProperty(bus_, screenCast, "version");
        if (screenCastVersion == 0) throw PortalError("the desktop offers no screen capture portal");
        const guint32 cursorModes = uintProperty(bus_, screenCast, "AvailableCursorModes");
        const bool remote = options_.wantInput &&
                            (uintProperty(bus_, remoteDesktop, "AvailableDeviceTypes") & keyboardAndPointer) != 0;
        const std::string token = options_.loadToken ? options_.loadToken() : std::string();
        const guint32 remoteVersion = remote ? uintProperty(bus_, remoteDesktop, "version") : 0;

        GVariantBuilder create;
        g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string(newToken().c_str()));
        GVariant* created = talk.request(remote ? remoteDesktop : screenCast, "CreateSession", nullptr, &create,
                                         "create a session");
        const gchar* handle = nullptr;
        if (!g_variant_lookup(created, "session_handle", "&s", &handle) || !g_variant_is_object_path(handle)) {
            // Some versions answer with a string that is an object path.
            handle = nullptr;
        }
        if (handle) handle_ = handle;
        g_variant_unref(created);
        if (handle_.empty()) throw PortalError("the portal made no session");
        // Queued on a context of its own, read when a stream ends.
        closedContext_ = g_main_context_new();
        g_main_context_push_thread_default(closedContext_);
        closedSubscription_ = g_dbus_connection_signal_subscribe(
            bus_, portalName, "org.freedesktop.portal.Session", "Closed", handle_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                static_cast<PortalSession*>(data)->closed_ = true;
            },
            this, nullptr);
        g_main_context_pop_thread_default(closedContext_);

        // Restoring needs version 4 of ScreenCast (2 of RemoteDesktop, where persistence lives with
        // the devices).
        const bool persistWithDevices = remote && remoteVersion >= 2;
        const bool persistWithSources = !remote && screenCastVersion >= 4;
        if (remote) {
            GVariantBuilder devices;
            g_variant_builder_init(&devices, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(keyboardAndPointer));
            if (persistWithDevices) {
                g_variant_builder_add(&devices, "{sv}", "persist_mode", g_variant_new_uint32(persistUntilRevoked));
                if (!token.empty())
                    g_variant_builder_add(&devices, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
            }
            g_variant_unref(talk.request(remoteDesktop, "SelectDevices",
                                         g_variant_new("(o)", handle_.c_str()), &devices, "choose the input devices"));
        }
        GVariantBuilder sources;
        g_variant_builder_init(&sources, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&sources, "{sv}", "types", g_variant_new_uint32(monitorSource));
        g_variant_builder_add(&sources, "{sv}", "multiple", g_variant_new_boolean(TRUE));
        if (screenCastVersion >= 2 && cursorModes != 0)
            g_variant_builder_add(&sources, "{sv}", "cursor_mode",
                                  g_variant_new_uint32((cursorModes & cursorEmbedded) ? cursorEmbedded : cursorHidden));
        if (persistWithSources) {
            g_variant_builder_add(&sources, "{sv}", "persist_mode", g_variant_new_uint32(persistUntilRevoked));
            if (!token.empty())
                g_variant_builder_add(&sources, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
        }
        g_variant_unref(talk.request(screenCast, "SelectSources", g_variant_new("(o)", handle_.c_str()), &sources,
                                     "choose the screens"));

        GVariantBuilder start;
        g_variant_builder_init(&start, G_VARIANT_TYPE_VARDICT);
        GVariant* started = talk.request(remote ? remoteDesktop : screenCast, "Start",
                                         g_variant_new("(os)", handle_.c_str(), ""), &start, "start sharing the screen");
        if (remote) {
            guint32 devices = 0;
            input_ = g_variant_lookup(started, "devices", "u", &devices) && (devices & keyboardAndPointer) != 0;
        }
        const gchar* restore = nullptr;
        if (g_variant_lookup(started, "restore_token", "&s", &restore) && options_.saveToken)
            options_.saveToken(restore);
        GVariantIter* iter = nullptr;
        if (g_variant_lookup(started, "streams", "a(ua{sv})", &iter)) {
            guint32 node = 0;
            GVariant* props = nullptr;
            while (g_variant_iter_next(iter, "(u@a{sv})", &node, &props)) {
                PortalStreamInfo info;
                info.node = node;
                info.placed = g_variant_lookup(props, "position", "(ii)", &info.x, &info.y);
                g_variant_lookup(props, "size", "(ii)", &info.width, &info.height);
                streams_.push_back(info);
                g_variant_unref(props);
            }
            g_variant_iter_free(iter);
        }
        g_variant_unref(started);
        if (streams_.empty()) throw PortalError("the portal shares no screen");

        GError* error = nullptr;
        GUnixFDList* fds = nullptr;
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus_, portalName, portalPath, screenCast, "OpenPipeWireRemote",
            g_variant_new("(oa{sv})", handle_.c_str(), &none), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr, &fds, nullptr, &error);
        if (!reply) throw PortalError("the portal did not open the screen streams: " + errorText(error));
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        pipeWireFd_ = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds) g_object_unref(fds);
        if (pipeWireFd_ < 0) throw PortalError("the portal did not open the screen streams: " + errorText(error));
    } catch (...) {
        unwatchClosed();
        if (!handle_.empty()) closeOnThePortal();
        if (pipeWireFd_ >= 0) close(pipeWireFd_);
        g_object_unref(bus_);
        throw;
    }
}

PortalSession::~PortalSession() {
    unwatchClosed();
    closeOnThePortal();
    if (pipeWireFd_ >= 0) close(pipeWireFd_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

void PortalSession::closeOnThePortal() {
    GVariant* reply = g_dbus_connection_call_sync(bus_, portalName, handle_.c_str(), "org.freedesktop.portal.Session",
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    if (reply) g_variant_unref(reply);
}

void PortalSession::unwatchClosed() {
    if (!closedContext_) return;
    std::lock_guard lock(closedMutex_);
    g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
    while (g_main_context_iteration(closedContext_, FALSE)) {
    }
    g_main_context_unref(closedContext_);
    closedContext_ = nullptr;
}

bool PortalSession::closedByPortal(std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    while (true) {
        {
            std::lock_guard lock(closedMutex_);
            if (!closedContext_) return closed_;
            while (!closed_ && g_main_context_iteration(closedContext_, FALSE)) {
            }
        }
        if (closed_ || std::chrono::steady_clock::now() >= until) return closed_;
        g_usleep(5000);
    }
}

std::vector<PortalStreamInfo> PortalSession::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

void PortalSession::matchStreams(const std::vector<WaylandOutput>& outputs) {
    std::lock_guard lock(mutex_);
    matchOutputs(streams_, outputs);
}

void PortalSession::updateSize(std::uint32_t node, int width, int height) {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_)
        if (s.node == node) {
            s.width = width;
            s.height = height;
        }
}

bool PortalSession::offersRemoteDesktop(const std::string& busAddress) {
    try {
        GDBusConnection* bus = connect(busAddress);
        const bool offered = (uintProperty(bus, remoteDesktop, "AvailableDeviceTypes") & keyboardAndPointer) != 0;
        g_object_unref(bus);
        return offered;
    } catch (const PortalError&) {
        return false;
    }
}

bool PortalSession::notify(const char* method, GVariant* parameters) {
    if (!input_) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return false;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, portalName, portalPath, remoteDesktop, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool PortalSession::pointerMotionAbsolute(std::uint32_t node, double x, double y) {
    return notify("NotifyPointerMotionAbsolute", g_variant_new("(o@a{sv}udd)", handle_.c_str(), noOptions(), node, x, y));
}

bool PortalSession::pointerButton(int evdevButton, bool pressed) {
    return notify("NotifyPointerButton",
                  g_variant_new("(o@a{sv}iu)", handle_.c_str(), noOptions(), evdevButton, pressed ? 1u : 0u));
}

bool PortalSession::pointerAxisDiscrete(bool horizontal, int steps) {
    return notify("NotifyPointerAxisDiscrete",
                  g_variant_new("(o@a{sv}ui)", handle_.c_str(), noOptions(), horizontal ? 1u : 0u, steps));
}

bool PortalSession::keyboardKeycode(int evdevCode, bool pressed) {
    return notify("NotifyKeyboardKeycode",
                  g_variant_new("(o@a{sv}iu)", handle_.c_str(), noOptions(), evdevCode, pressed ? 1u : 0u));
}

bool PortalSession::keyboardKeysym(std::uint32_t keysym, bool pressed) {
    return notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", handle_.c_str(), noOptions(),
                                                        static_cast<gint32>(keysym), pressed ? 1u : 0u));
}

}  // namespace OrbenvaileMedia::portal
