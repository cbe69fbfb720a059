#include "testing/atspi/Atspi.hpp"

#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "testing/shell/Process.hpp"

namespace testing::atspi {

namespace {

std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

void drop(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

AtspiRole toAtspi(Role role) {
    switch (role) {
        case Role::frame: return ATSPI_ROLE_FRAME;
        case Role::dialog: return ATSPI_ROLE_DIALOG;
        case Role::pushButton: return ATSPI_ROLE_PUSH_BUTTON;
        case Role::checkBox: return ATSPI_ROLE_CHECK_BOX;
        case Role::text: return ATSPI_ROLE_TEXT;
        case Role::label: return ATSPI_ROLE_LABEL;
        case Role::menuItem: return ATSPI_ROLE_MENU_ITEM;
        case Role::window: return ATSPI_ROLE_WINDOW;
        case Role::any: break;
    }
    return ATSPI_ROLE_INVALID;
}

bool hasState(AtspiAccessible* raw, AtspiStateType state) {
    if (!raw) return false;
    AtspiStateSet* set = atspi_accessible_get_state_set(raw);
    if (!set) return false;
    const bool on = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return on;
}

// Lets the accessibility bus's queued messages through, so the library's view of the tree moves on.
void pump() {
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

const char* const kLauncher = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

void answerPatiently() { atspi_set_timeout(10'000, 15'000); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

// ---- nodes --------------------------------------------------------------------------------------

Node::Node(AtspiAccessible* adopted) : raw_(adopted) {}
Node::Node(const Node& other) : raw_(other.raw_) {
    if (raw_) g_object_ref(raw_);
}
Node& Node::operator=(const Node& other) {
    if (this == &other) return *this;
    if (other.raw_) g_object_ref(other.raw_);
    if (raw_) g_object_unref(raw_);
    raw_ = other.raw_;
    return *this;
}
Node::~Node() {
    if (raw_) g_object_unref(raw_);
}

std::string Node::name() const {
    if (!raw_) return {};
    GError* error = nullptr;
    auto name = takeString(atspi_accessible_get_name(raw_, &error));
    drop(error);
    return name;
}

std::string Node::roleName() const {
    if (!raw_) return {};
    GError* error = nullptr;
    auto name = takeString(atspi_accessible_get_role_name(raw_, &error));
    drop(error);
    return name;
}

Role Node::role() const {
    if (!raw_) return Role::any;
    GError* error = nullptr;
    const AtspiRole r = atspi_accessible_get_role(raw_, &error);
    drop(error);
    for (Role candidate : {Role::frame, Role::dialog, Role::pushButton, Role::checkBox, Role::text, Role::label,
                           Role::menuItem, Role::window})
        if (toAtspi(candidate) == r) return candidate;
    return Role::any;
}

std::vector<Node> Node::children() const {
    std::vector<Node> out;
    if (!raw_) return out;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(raw_, &error);
    drop(error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(raw_, i, &error);
        drop(error);
        if (child) out.emplace_back(child);
    }
    return out;
}

bool Node::checked() const { return hasState(raw_, ATSPI_STATE_CHECKED); }
bool Node::enabled() const { return hasState(raw_, ATSPI_STATE_ENABLED); }
bool Node::showing() const { return hasState(raw_, ATSPI_STATE_SHOWING); }
bool Node::focused() const { return hasState(raw_, ATSPI_STATE_FOCUSED); }

pid_t Node::processId() const {
    if (!raw_) return -1;
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(raw_, &error);
    const bool failed = error != nullptr;
    drop(error);
    return failed ? -1 : static_cast<pid_t>(pid);
}

std::string Node::text() const {
    if (!raw_) return {};
    AtspiText* text = atspi_accessible_get_text_iface(raw_);
    if (!text) return name();
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text, &error);
    drop(error);
    auto out = takeString(atspi_text_get_text(text, 0, count, &error));
    drop(error);
    g_object_unref(text);
    return out;
}

bool Node::act(const std::vector<std::string>& names) const {
    if (!raw_) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(raw_);
    if (!action) return false;
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action, &error);
    drop(error);
    bool done = false;
    for (const auto& wanted : names) {
        for (gint i = 0; i < count && !done; ++i) {
            const auto name = takeString(atspi_action_get_action_name(action, i, &error));
            drop(error);
            if (name != wanted) continue;
            done = atspi_action_do_action(action, i, &error);
            drop(error);
        }
        if (done) break;
    }
    g_object_unref(action);
    return done;
}

bool Node::setText(const std::string& text) const {
    if (!raw_) return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(raw_);
    if (!editable) return false;
    GError* error = nullptr;
    const bool ok = atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
    drop(error);
    g_object_unref(editable);
    return ok;
}

Node Node::find(Role role, const std::string& name, int limit) const {
    std::vector<Node> stack{*this};
    int seen = 0;
    while (!stack.empty() && seen < limit) {
        Node n = stack.back();
        stack.pop_back();
        ++seen;
        if ((role == Role::any || n.role() == role) && n.name() == name && n.raw_ != raw_) return n;
        auto kids = n.children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return {};
}

Node Node::findIf(const std::function<bool(const Node&)>& match, int limit) const {
    std::vector<Node> stack{*this};
    int seen = 0;
    while (!stack.empty() && seen < limit) {
        Node n = stack.back();
        stack.pop_back();
        ++seen;
        if (n.raw_ != raw_ && match(n)) return n;
        auto kids = n.children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return {};
}

Node::Box Node::extents() const {
    if (!raw_) return {};
    AtspiComponent* component = atspi_accessible_get_component_iface(raw_);
    if (!component) return {};
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    drop(error);
    g_object_unref(component);
    if (!r) return {};
    const Box box{r->x, r->y, r->width, r->height};
    g_free(r);
    return box;
}

std::string Node::dump(int depth, int limit) const {
    std::ostringstream out;
    int left = limit;
    std::function<void(const Node&, int)> walk = [&](const Node& n, int d) {
        if (left-- <= 0) return;
        out << std::string(static_cast<std::size_t>(d) * 2, ' ') << n.roleName() << " \"" << n.name() << "\"\n";
        for (const auto& c : n.children()) walk(c, d + 1);
    };
    walk(*this, depth);
    return out.str();
}

// ---- the buses ----------------------------------------------------------------------------------

std::unique_ptr<Session> Session::start(const std::string& display, std::string& why) {
    if (::access(kLauncher, X_OK) != 0) {
        why = std::string(kLauncher) + " is missing (at-spi2-core)";
        return nullptr;
    }
    // The library keeps its first buses for the life of the process.
    static bool started = false;
    if (started) {
        why = "one accessibility session per process: run each test in a process of its own, as ctest does";
        return nullptr;
    }
    started = true;
    std::unique_ptr<Session> s(new Session);
    s->display_ = display;
    testing::shell::ensureCoreApplication();
    s->bus_ = std::make_unique<testing::shell::PrivateBus>();
    if (!s->bus_->up()) {
        why = "no private session bus (dbus-daemon)";
        return nullptr;
    }
    const std::string address = s->bus_->address().toStdString();
    // The accessibility bus's socket goes in a folder of the test's own: by default it is named
    // after the display number alone, which another test's X server may have too.
    s->runtime_ = std::make_unique<testing::shell::TempFolder>();
    s->launcher_ = testing::shell::spawn({kLauncher, "--launch-immediately"},
                                         {"DBUS_SESSION_BUS_ADDRESS=" + address, "DISPLAY=" + display,
                                          "XDG_RUNTIME_DIR=" + s->runtime_->path.string()},
                                         true);

    // The accessibility bus's address, once the launcher answers for it.
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(address), "atspi-probe");
    std::string a11y;
    waitUntil(
        [&] {
            if (!probe.interface()->isServiceRegistered("org.a11y.Bus")) return false;
            const auto reply = probe.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                                         "org.a11y.Bus", "GetAddress"));
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
            a11y = reply.arguments().at(0).toString().toStdString();
            return !a11y.empty();
        },
        15s);
    QDBusConnection::disconnectFromBus("atspi-probe");
    if (a11y.empty()) {
        why = "at-spi-bus-launcher did not start the accessibility bus";
        return nullptr;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Not AT_SPI_BUS_ADDRESS, which the programs started from here would inherit.
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::setenv("DISPLAY", display.c_str(), 1);
    if (atspi_init() > 1) {
        why = "libatspi did not start";
        return nullptr;
    }
    answerPatiently();
    // Every question goes to the program: new windows and states show without the event stream.
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop) {
        atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
        g_object_unref(desktop);
    }
    return s;
}

Session::~Session() {
    if (launcher_ > 0) {
        ::kill(launcher_, SIGTERM);
        ::waitpid(launcher_, nullptr, 0);
    }
}

std::vector<std::string> Session::env() const {
    // Not AT_SPI_BUS_ADDRESS: Qt 6.4 given it connects but never joins the registry; it asks the
    // session bus's launcher instead.
    return {"DBUS_SESSION_BUS_ADDRESS=" + bus_->address().toStdString(), "DISPLAY=" + display_,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"};
}

Node Session::application(const std::string& name, std::chrono::milliseconds timeout) const {
    return application(name, -1, timeout);
}

Node Session::application(const std::string& name, pid_t pid, std::chrono::milliseconds timeout) const {
    Node found;
    waitUntil(
        [&] {
            Node desktop(atspi_get_desktop(0));
            for (const auto& app : desktop.children()) {
                if (app.name() == name && (pid < 0 || app.processId() == pid)) {
                    atspi_accessible_set_cache_mask(app.raw(), ATSPI_CACHE_NONE);
                    found = app;
                    return true;
                }
            }
            return false;
        },
        timeout, 200ms);
    return found;
}

Node Session::desktop() const { return Node(atspi_get_desktop(0)); }

Node Session::waitFor(const Node& root, Role role, const std::string& name, std::chrono::milliseconds timeout) const {
    Node found;
    waitUntil(
        [&] {
            found = root.find(role, name);
            return static_cast<bool>(found);
        },
        timeout, 200ms);
    return found;
}

}  // namespace testing::atspi
