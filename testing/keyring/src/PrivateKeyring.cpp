#include "orbenvaile/testing/PrivateKeyring.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

extern char** environ;

namespace orbenvaile::testing {

namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* kSecretTool = "/usr/bin/secret-tool";

// The environment a child of the fixture sees: its own home, data and runtime folders and bus.
// Made before the fork: the child only execs.
std::vector<std::string> privateEnvironment(const std::string& folder, const std::string& bus) {
    std::vector<std::string> out;
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        const std::string key = entry.substr(0, entry.find('='));
        if (key == "HOME" || key == "XDG_DATA_HOME" || key == "XDG_RUNTIME_DIR" || key == "DBUS_SESSION_BUS_ADDRESS" ||
            key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "GNOME_KEYRING_CONTROL")
            continue;
        out.push_back(entry);
    }
    out.push_back("HOME=" + folder + "/home");
    out.push_back("XDG_DATA_HOME=" + folder + "/home/data");
    out.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
    out.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return out;
}

std::vector<char*> pointersOf(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

GDBusConnection* connectTo(const std::string& address) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

void closeBus(GDBusConnection* bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

PrivateKeyring::PrivateKeyring(std::string password) : PrivateKeyring(std::move(password), std::string()) {}

PrivateKeyring::PrivateKeyring(std::string password, std::string busAddress)
    : password_(std::move(password)), busAddress_(std::move(busAddress)) {
    for (const char* tool : {kDbusDaemon, kKeyringDaemon, kSecretTool}) {
        if (::access(tool, X_OK) != 0) {
            problem_ = std::string(tool) + " is not installed";
            return;
        }
    }
    char dir[] = "/tmp/orbenvaile-keyring-XXXXXX";
    if (!::mkdtemp(dir)) {
        problem_ = "no temporary folder";
        return;
    }
    folder_ = dir;
    std::filesystem::create_directories(folder_ + "/home/data");
    ::mkdir((folder_ + "/run").c_str(), 0700);
    if (busAddress_.empty() && !startBus()) {
        problem_ = "dbus-daemon did not start";
        return;
    }
    if (!startKeyring()) problem_ = "gnome-keyring-daemon did not answer on the private bus";
}

void PrivateKeyring::becomeSessionBus() {
    if (!exported_) {
        const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        hadSessionBus_ = previous != nullptr;
        previousSessionBus_ = previous ? previous : "";
        exported_ = true;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
}

PrivateKeyring::~PrivateKeyring() {
    if (exported_) {
        if (hadSessionBus_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previousSessionBus_.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    kill();
    if (bus_ > 0) {
        ::kill(bus_, SIGTERM);
        ::waitpid(bus_, nullptr, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

bool PrivateKeyring::startBus() {
    const std::string config = folder_ + "/bus.conf";
    FILE* f = std::fopen(config.c_str(), "w");
    if (!f) return false;
    std::fprintf(f,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n",
                 folder_.c_str());
    std::fclose(f);
    const std::string configArg = "--config-file=" + config;
    bus_ = ::fork();
    if (bus_ < 0) return false;
    if (bus_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execl(kDbusDaemon, "dbus-daemon", "--nofork", configArg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    busAddress_ = "unix:path=" + folder_ + "/bus";
    for (int i = 0; i < 500; ++i) {
        if (::access((folder_ + "/bus").c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool PrivateKeyring::startKeyring() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    // --unlock reads the password from standard input and makes the login keyring with it the
    // first time.
    const std::vector<std::string> args{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    const auto env = privateEnvironment(folder_, busAddress_);
    auto argv = pointersOf(args);
    auto envp = pointersOf(env);
    keyring_ = ::fork();
    if (keyring_ < 0) return false;
    if (keyring_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(input[0], 0);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execve(kKeyringDaemon, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    (void)!::write(input[1], password_.data(), password_.size());
    ::close(input[1]);
    for (int i = 0; i < 500; ++i) {
        if (answers()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The keyring owns its name and its default collection is there, unlocked: the daemon unlocks it
// with the password it read some time after it takes the name.
bool PrivateKeyring::answers() const {
    GDBusConnection* bus = connectTo(busAddress_);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    bool ok = false;
    if (reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        if (std::string(path) != "/") {
            GVariant* locked = g_dbus_connection_call_sync(
                bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
            if (locked) {
                GVariant* value = nullptr;
                g_variant_get(locked, "(v)", &value);
                ok = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(locked);
            }
        }
        g_variant_unref(reply);
    }
    closeBus(bus);
    return ok;
}

void PrivateKeyring::kill() {
    if (keyring_ <= 0) return;
    ::kill(keyring_, SIGKILL);
    ::kill(keyring_, SIGCONT);
    ::waitpid(keyring_, nullptr, 0);
    keyring_ = -1;
}

void PrivateKeyring::freeze() {
    if (keyring_ > 0) ::kill(keyring_, SIGSTOP);
}

void PrivateKeyring::thaw() {
    if (keyring_ > 0) ::kill(keyring_, SIGCONT);
}

bool PrivateKeyring::restart() {
    kill();
    return startKeyring();
}

bool PrivateKeyring::lockDefault() {
    GDBusConnection* bus = connectTo(busAddress_);
    if (!bus) return false;
    bool ok = false;
    GVariant* alias =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (alias) {
        const gchar* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        const gchar* paths[] = {path};
        GVariant* locked = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", "Lock",
                                                       g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), nullptr,
                                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
        ok = locked != nullptr;
        if (locked) g_variant_unref(locked);
        g_variant_unref(alias);
    }
    closeBus(bus);
    return ok;
}

std::string PrivateKeyring::secretTool(const std::vector<std::string>& arguments) const {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return {};
    std::vector<std::string> args{"secret-tool"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const auto env = privateEnvironment(folder_, busAddress_);
    auto argv = pointersOf(args);
    auto envp = pointersOf(env);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::execve(kSecretTool, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::string out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(output[0], chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(output[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return out;
}

struct KeyringCallWatch::Counts {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t calls = 0;  // guarded by mutex
};

namespace {

// On GDBus's own thread. The calls the monitor is shown are taken out of GDBus's hands: a monitor
// must never answer them.
GDBusMessage* countCall(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const auto& counts = *static_cast<std::shared_ptr<KeyringCallWatch::Counts>*>(data);
    const char* interface = g_dbus_message_get_interface(message);
    if (interface && std::string_view(interface).starts_with("org.freedesktop.Secret.")) {
        std::lock_guard lock(counts->mutex);
        ++counts->calls;
        counts->changed.notify_all();
    }
    g_object_unref(message);
    return nullptr;
}

void forgetCounts(gpointer data) { delete static_cast<std::shared_ptr<KeyringCallWatch::Counts>*>(data); }

}  // namespace

KeyringCallWatch::KeyringCallWatch(const PrivateKeyring& keyring) : counts_(std::make_shared<Counts>()) {
    GDBusConnection* bus = connectTo(keyring.busAddress());
    if (!bus) {
        problem_ = "the private bus does not answer";
        return;
    }
    bus_ = bus;
    // The filter holds the counts, so a message GDBus hands it after this watch is gone counts into
    // nothing that was freed.
    auto* held = new std::shared_ptr<Counts>(counts_);
    g_dbus_connection_add_filter(bus, countCall, held, forgetCounts);
    GVariantBuilder rules;
    g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&rules, "s", "type='method_call'");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(asu)", &rules, 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        problem_ = std::string("the bus refuses a monitor: ") + (error ? error->message : "no answer");
        if (error) g_error_free(error);
    }
}

KeyringCallWatch::~KeyringCallWatch() {
    if (bus_) closeBus(static_cast<GDBusConnection*>(bus_));
}

bool KeyringCallWatch::waitForCalls(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(counts_->mutex);
    return counts_->changed.wait_for(lock, limit, [&] { return counts_->calls >= count; });
}

}  // namespace orbenvaile::testing
