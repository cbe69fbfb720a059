#include "OrbenvaileEngine/platform/SecretServiceStore.hpp"

#include <libsecret/secret.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace OrbenvaileEngine::platform {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw PlatformError{PlatformError::Failed{"secret service: " + what}};
}

// The keyring went away or restarted under our session: worth one more try on a new session.
bool keyringGone(const GError* error) {
    if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CLOSED;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
                return true;
            default:
                return false;
        }
    }
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        const bool gone = name && std::string(name).starts_with("org.freedesktop.Secret.Error.NoSession");
        g_free(name);
        return gone;
    }
    return false;
}

// The bus answers a call whose recipient died before replying as it answers a call that timed
// out, with NoReply; only the name having lost the owner the call went to tells a keyring that
// died from one that is slow. `calledOwner` empty: the call's owner is not known, so only a name
// without any owner counts.
bool ownerLeft(const GError* error, const std::string& calledOwner, std::chrono::milliseconds patience) {
    if (error->domain != G_DBUS_ERROR || error->code != G_DBUS_ERROR_NO_REPLY) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return true;
    const char* name = std::getenv("SECRET_SERVICE_BUS_NAME");  // libsecret's own override
    if (!name || !*name) name = "org.freedesktop.secrets";
    GError* asked = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(patience.count(), INT_MAX)), nullptr, &asked);
    g_object_unref(bus);
    if (!reply) {
        const bool gone = keyringGone(asked);
        g_error_free(asked);
        return gone;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    const bool left = !calledOwner.empty() && calledOwner != owner;
    g_variant_unref(reply);
    return left;
}

// The bus's own message, without the D-Bus error name GDBus puts in front of it.
std::string messageOf(GError* error, bool gone) {
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return "the keyring did not answer in time";
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return gone ? std::string("the keyring does not answer: ") + error->message : std::string(error->message);
}

// Thrown inside the worker when the keyring went away; the call is tried once more.
struct KeyringGone {
    std::string reason;
};

const SecretSchema* schema() {
    static const SecretSchema made = [] {
        SecretSchema s{};
        s.name = SecretServiceConnection::schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &made;
}

// A D-Bus text must be UTF-8 without NUL; anything else would be refused deep inside GLib.
void checkText(std::string_view text, const char* what) {
    if (text.empty()) fail(std::string("an item needs ") + what);
    if (text.find('\0') != std::string_view::npos ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        fail(std::string("an item's ") + what + " must be text");
}

// The item's attributes; the table borrows the two texts.
GHashTable* attributesOf(const std::string& service, const std::string& name) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("name"), const_cast<char*>(name.c_str()));
    return table;
}

struct Attributes {
    Attributes(const std::string& service, const std::string& name) : table(attributesOf(service, name)) {}
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

}  // namespace

std::string SecretServiceConnection::itemLabel(std::string_view service, std::string_view name) {
    // What a person sees in a keyring manager: what the item is for, in words. The attributes,
    // not the label, find the item, so a label may change.
    static constexpr std::string_view engine = "com.quellmark.orbenvaile.engine";
    static const std::pair<std::string_view, std::string_view> items[] = {
        {"identity.session", "Orbenvaile sign-in"},
        {"connection-key", "Orbenvaile connection key of this computer"},
        {"password.access", "Orbenvaile own-devices password"},
        {"password.curtain", "Orbenvaile curtain password"},
    };
    std::string label;
    if (service == engine || service.starts_with(std::string(engine) + ".")) {
        for (const auto& [item, words] : items)
            if (name == item) label = words;
        if (label.empty()) label = "Orbenvaile key";
        // A second copy of the program on one account (its instance name) keeps its own items.
        if (service.size() > engine.size()) label += " (copy \"" + std::string(service.substr(engine.size() + 1)) + "\")";
        return label;
    }
    if (service.find("diagnostics") != std::string_view::npos) return "Orbenvaile error log sharing key";
    if (service.find("crash") != std::string_view::npos) return "Orbenvaile crash report sharing key";
    if (service.find("analytics") != std::string_view::npos) return "Orbenvaile usage data key";
    return "Orbenvaile key";
}

// One thread with its own main context runs every libsecret call; a watchdog cancels a call that
// outlasts the patience (a keyring prompt nobody answers, a keyring that hangs).
struct SecretServiceConnection::Worker {
    explicit Worker(std::chrono::milliseconds patience) : patience(patience) {
        thread = std::thread([this] { loop(); });
        watchdog = std::thread([this] { watch(); });
    }
    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        ready.notify_all();
        thread.join();
        {
            std::lock_guard lock(watchMutex);
            watchStopping = true;
        }
        watchWake.notify_all();
        watchdog.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `f` on the thread and hands back its result or its exception.
    template <class F>
    auto run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex);
            jobs.emplace_back([&task] { task(); });
        }
        ready.notify_one();
        return done.get();
    }

    // ---- on the thread ----

    void loop() {
        pthread_setname_np(pthread_self(), "orb-secrets");
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
            // Signals the proxies queued meanwhile (property changes); nothing waits on them.
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        forget();
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs `op` with the Secret Service. When the keyring went away or restarted since the
    // session was opened, a new session is opened and `op` tried once more.
    template <class F>
    auto withService(F op) -> decltype(op(static_cast<SecretService*>(nullptr))) {
        const bool fresh = secrets == nullptr;
        try {
            return op(service());
        } catch (const KeyringGone& gone) {
            if (fresh) fail(gone.reason);
        }
        try {
            return op(service());
        } catch (const KeyringGone& gone) {
            fail(gone.reason);
        }
    }

    // The Secret Service with an open session.
    SecretService* service() {
        if (secrets) return secrets;
        GError* error = nullptr;
        Watch watch(*this);
        // A proxy of our own, not libsecret's shared one, so a keyring that restarted gets a new
        // session. libsecret always talks on this process's session bus connection.
        secrets = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, watch.cancellable,
                                           &error);
        if (!secrets) {
            const std::string text =
                error ? messageOf(error, keyringGone(error) || ownerLeft(error, {}, patience))
                      : std::string("the keyring does not answer");
            if (error) g_error_free(error);
            fail(text);
        }
        // The shared session connection ends the process when the bus goes away; a keyring store
        // must not take the program with it.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(secrets)), FALSE);
        gchar* named = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(secrets));
        owner = named ? named : "";
        g_free(named);
        return secrets;
    }

    void forget() {
        g_clear_object(&secrets);
        owner.clear();
    }

    // A failure of a call: the keyring gone drops the session (and may be tried again); anything
    // else is the caller's PlatformError.
    [[noreturn]] void failWith(GError* error, const std::string& prefix) {
        const bool gone = error && (keyringGone(error) || ownerLeft(error, owner, patience));
        const std::string text = prefix + (error ? messageOf(error, gone) : std::string("no answer"));
        if (error) g_error_free(error);
        if (gone) {
            forget();
            throw KeyringGone{text};
        }
        fail(text);
    }

    // The current call's cancellable, cancelled by the watchdog once the patience is spent.
    struct Watch {
        explicit Watch(Worker& w) : worker(w), cancellable(g_cancellable_new()) {
            std::lock_guard lock(worker.watchMutex);
            worker.watched = cancellable;
            worker.deadline = std::chrono::steady_clock::now() + worker.patience;
            worker.watchWake.notify_all();
        }
        ~Watch() {
            {
                std::lock_guard lock(worker.watchMutex);
                worker.watched = nullptr;
            }
            g_object_unref(cancellable);
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        Worker& worker;
        GCancellable* cancellable;
    };

    void watch() {
        pthread_setname_np(pthread_self(), "orb-secrets-wd");
        std::unique_lock lock(watchMutex);
        while (!watchStopping) {
            if (!watched) {
                watchWake.wait(lock);
                continue;
            }
            GCancellable* current = watched;
            if (watchWake.wait_until(lock, deadline) == std::cv_status::timeout && watched == current &&
                std::chrono::steady_clock::now() >= deadline) {
                g_cancellable_cancel(current);  // thread-safe; the call ends with G_IO_ERROR_CANCELLED
                watchWake.wait(lock, [&] { return watchStopping || watched != current; });
            }
        }
    }

    const std::chrono::milliseconds patience;
    std::thread thread;
    std::thread watchdog;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    std::mutex watchMutex;
    std::condition_variable watchWake;
    GCancellable* watched = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool watchStopping = false;

    // Only on the thread.
    GMainContext* context = nullptr;
    SecretService* secrets = nullptr;
    std::string owner;  // the keyring's unique name on the bus when the session was opened
};

SecretServiceConnection::SecretServiceConnection(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

SecretServiceConnection::~SecretServiceConnection() = default;

std::shared_ptr<SecretServiceConnection> SecretServiceConnection::connect(std::chrono::milliseconds patience) {
    auto worker = std::make_unique<Worker>(patience);
    Worker* w = worker.get();
    w->run([w] { w->withService([](SecretService*) {}); });
    return std::shared_ptr<SecretServiceConnection>(new SecretServiceConnection(std::move(worker)));
}

void SecretServiceConnection::ensureUnlocked() {
    Worker* w = worker_.get();
    w->run([w] {
        w->withService([w](SecretService* secrets) {
            Worker::Watch watch(*w);
            GError* error = nullptr;
            SecretCollection* collection = secret_collection_for_alias_sync(
                secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, watch.cancellable, &error);
            if (!collection) {
                if (error) w->failWith(error, "");
                fail("the keyring has no default collection");
            }
            const bool locked = secret_collection_get_locked(collection);
            if (locked) {
                GList* objects = g_list_append(nullptr, collection);
                const gint unlocked = secret_service_unlock_sync(secrets, objects, watch.cancellable, nullptr, &error);
                g_list_free(objects);
                g_object_unref(collection);
                if (error) w->failWith(error, "the keyring stays locked: ");
                if (unlocked < 1) fail("the keyring stays locked");
                return;
            }
            g_object_unref(collection);
        });
    });
}

std::optional<SecretBytes> SecretServiceConnection::load(const std::string& service, std::string_view name) {
    checkText(service, "service");
    checkText(name, "name");
    Worker* w = worker_.get();
    return w->run([w, &service, key = std::string(name)] {
        return w->withService([&](SecretService* secrets) -> std::optional<SecretBytes> {
            Worker::Watch watch(*w);
            Attributes attributes(service, key);
            GError* error = nullptr;
            // Locked items are unlocked (the keyring may ask the person); one that stays locked is a
            // failure, never "nothing kept".
            GList* items = secret_service_search_sync(
                secrets, schema(), attributes.table,
                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                watch.cancellable, &error);
            if (error) w->failWith(error, "");
            if (!items) return std::nullopt;
            std::optional<SecretBytes> found;
            bool locked = false;
            for (GList* at = items; at && !found; at = at->next) {
                auto* item = static_cast<SecretItem*>(at->data);
                if (secret_item_get_locked(item)) {
                    locked = true;
                    continue;
                }
                if (SecretValue* value = secret_item_get_secret(item)) {
                    gsize length = 0;
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
                    found = SecretBytes(bytes, bytes + length);
                    secret_value_unref(value);
                }
            }
            g_list_free_full(items, g_object_unref);
            if (found) return found;
            fail(locked ? "the keyring is locked" : "the item's value cannot be read");
        });
    });
}

void SecretServiceConnection::save(const std::string& service, std::string_view name, const SecretBytes& value) {
    checkText(service, "service");
    checkText(name, "name");
    Worker* w = worker_.get();
    w->run([w, &service, &value, key = std::string(name)] {
        w->withService([&](SecretService* secrets) {
            Worker::Watch watch(*w);
            Attributes attributes(service, key);
            const std::string label = itemLabel(service, key);
            static const char empty = 0;
            SecretValue* secret =
                secret_value_new(value.empty() ? &empty : reinterpret_cast<const gchar*>(value.data()),
                                 static_cast<gssize>(value.size()), "application/octet-stream");
            GError* error = nullptr;
            const gboolean stored =
                secret_service_store_sync(secrets, schema(), attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          secret, watch.cancellable, &error);
            secret_value_unref(secret);
            if (!stored) w->failWith(error, "");
        });
    });
}

void SecretServiceConnection::remove(const std::string& service, std::string_view name) {
    checkText(service, "service");
    checkText(name, "name");
    Worker* w = worker_.get();
    w->run([w, &service, key = std::string(name)] {
        w->withService([&](SecretService* secrets) {
            Worker::Watch watch(*w);
            Attributes attributes(service, key);
            GError* error = nullptr;
            // False without an error: nothing was kept, which is no failure.
            if (!secret_service_clear_sync(secrets, schema(), attributes.table, watch.cancellable, &error) && error)
                w->failWith(error, "");
        });
    });
}

}  // namespace OrbenvaileEngine::platform
