#include "orbenvaile/client/rt/thread_name.hpp"

#include <pthread.h>

#include <map>
#include <mutex>
#include <optional>

#include "signal_stack/SignalStack.hpp"

namespace orbenvaile::client::rt {
namespace {

// Never destroyed: detached threads may end after static destruction has begun.
std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, std::size_t, std::less<>>& registry() {
    static auto* r = new std::map<std::string, std::size_t, std::less<>>;
    return *r;
}

// Counted while the thread lives; the count drops as the thread ends.
struct Registration {
    std::string name;
    explicit Registration(std::string n) : name(std::move(n)) {
        std::lock_guard lock(registry_mutex());
        ++registry()[name];
    }
    ~Registration() {
        std::lock_guard lock(registry_mutex());
        auto it = registry().find(name);
        if (it != registry().end() && --it->second == 0) registry().erase(it);
    }
};

thread_local std::optional<Registration> this_thread;

}  // namespace

void name_this_thread(std::string_view logical, const char* os_name) {
    if (this_thread) return;
    // Every engine thread names itself first: the crash handlers need a stack of their own there.
    signal_stack::ensureForThisThread();
    this_thread.emplace(std::string(logical));
    pthread_setname_np(pthread_self(), os_name);
}

std::string this_thread_name() { return this_thread ? this_thread->name : std::string(); }

std::size_t live_threads(std::string_view logical) {
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(logical);
    return it == registry().end() ? 0 : it->second;
}

}  // namespace orbenvaile::client::rt
