#include "Orbenvaile/platform/CanberraSounds.hpp"

#include "signal_stack/SignalStack.hpp"

#include <canberra.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "dispatch/QueueName.hpp"

namespace Orbenvaile::platform {

std::optional<std::string> themeSoundFor(const std::string& name) {
    if (name == "Submarine") return "phone-incoming-call";
    if (name == "Glass") return "message-new-instant";
    return std::nullopt;
}

namespace {

// One context for the whole run. The sound system's drivers play on threads of their own that can
// outlive a cancelled sound; destroying a context unloads its driver under them. Reachable through
// a static, so it is not a leak.
class SharedContext {
public:
    static SharedContext& instance() {
        static SharedContext* shared = new SharedContext;
        return *shared;
    }
    // The opened context, or the reason it cannot be opened now (tried again next time).
    ca_context* open(int& error) {
        std::lock_guard lock(mutex_);
        error = CA_SUCCESS;
        if (!context_) {
            if ((error = ca_context_create(&context_)) != CA_SUCCESS) {
                context_ = nullptr;
                return nullptr;
            }
            ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Orbenvaile", CA_PROP_APPLICATION_ID,
                                    "com.quellmark.orbenvaile", nullptr);
        }
        if (!opened_) {
            if ((error = ca_context_open(context_)) != CA_SUCCESS) return nullptr;
            opened_ = true;
        }
        return context_;
    }
    std::uint32_t nextId() { return ++lastId_; }

private:
    std::mutex mutex_;
    ca_context* context_ = nullptr;
    bool opened_ = false;
    std::atomic<std::uint32_t> lastId_{0};
};

// What a playing sound and the sound system's end-of-play callback share.
struct LoopState {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool ended = false;
    bool failed = false;
};

// The looping sounds by play id. The end-of-play callback finds its sound here by the id it is
// given, not through a pointer handed over with the play: the ALSA driver can report one play's end
// twice (from its player thread and again from a cancel racing it), and after the sound was dropped.
class LoopRegistry {
public:
    static LoopRegistry& instance() {
        static LoopRegistry* shared = new LoopRegistry;
        return *shared;
    }
    void add(std::uint32_t id, const std::shared_ptr<LoopState>& state) {
        std::lock_guard lock(mutex_);
        loops_[id] = state;
    }
    void remove(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        loops_.erase(id);
    }
    std::shared_ptr<LoopState> find(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        const auto it = loops_.find(id);
        return it == loops_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<LoopState>> loops_;
};

// libcanberra plays on threads that take the name of the thread that starts them: while a play
// starts, the starting thread carries the players' name.
class PlayerName {
public:
    PlayerName() {
        pthread_getname_np(pthread_self(), previous_, sizeof previous_);
        dispatch::nameThisThread(dispatch::threads::soundPlayer);
    }
    ~PlayerName() { pthread_setname_np(pthread_self(), previous_); }
    PlayerName(const PlayerName&) = delete;
    PlayerName& operator=(const PlayerName&) = delete;

private:
    char previous_[16] = {};
};

// A thread per playing sound starts it again each time it ends: libcanberra reports the end on a
// thread of its own, where playing again is not allowed.
class Looping final : public PlayingSound {
public:
    Looping(ca_context* context, std::string event)
        : context_(context), id_(SharedContext::instance().nextId()), event_(std::move(event)) {
        LoopRegistry::instance().add(id_, state_);
    }
    ~Looping() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopped = true;
        }
        state_->wake.notify_all();
        ca_context_cancel(context_, id_);
        if (thread_.joinable()) thread_.join();
        // A play started by the thread after the cancel above is cancelled here.
        ca_context_cancel(context_, id_);
        LoopRegistry::instance().remove(id_);
    }
    int start() {
        const int r = play();
        if (r == CA_SUCCESS) thread_ = std::thread([this] {
            signal_stack::ensureForThisThread();
            dispatch::nameThisThread(dispatch::threads::soundLoop);
            loop();
        });
        return r;
    }

private:
    int play() {
        ca_proplist* props = nullptr;
        ca_proplist_create(&props);
        ca_proplist_sets(props, CA_PROP_EVENT_ID, event_.c_str());
        ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Incoming request");
        const int r = [&] {
            PlayerName name;
            return ca_context_play_full(context_, id_, props, &Looping::finished, nullptr);
        }();
        ca_proplist_destroy(props);
        return r;
    }
    void loop() {
        std::unique_lock lock(state_->mutex);
        while (true) {
            state_->wake.wait(lock, [this] { return state_->stopped || state_->ended; });
            if (state_->stopped || state_->failed) return;
            state_->ended = false;
            lock.unlock();
            const int r = play();
            lock.lock();
            if (r != CA_SUCCESS) return;
        }
    }
    // Called for every play that started, cancelled ones included, at least once.
    static void finished(ca_context*, uint32_t id, int error, void*) {
        const auto held = LoopRegistry::instance().find(id);
        if (!held) return;
        LoopState& state = *held;
        {
            std::lock_guard lock(state.mutex);
            state.ended = true;
            state.failed = error != CA_SUCCESS;
        }
        state.wake.notify_all();
    }

    ca_context* context_;
    std::uint32_t id_;
    std::string event_;
    std::shared_ptr<LoopState> state_ = std::make_shared<LoopState>();
    std::thread thread_;
};

}  // namespace

std::unique_ptr<PlayingSound> CanberraSounds::playLooping(const std::string& name) {
    const auto event = themeSoundFor(name);
    if (!event) return nullptr;
    int error = CA_SUCCESS;
    ca_context* context = SharedContext::instance().open(error);
    if (!context) {
        log_.write(dispatch::LogLevel::info, "app", std::string("No sound: ") + ca_strerror(error));
        return nullptr;
    }
    auto sound = std::make_unique<Looping>(context, *event);
    if (const int r = sound->start(); r != CA_SUCCESS) {
        log_.write(dispatch::LogLevel::info, "app", "No sound " + *event + ": " + ca_strerror(r));
        return nullptr;
    }
    return sound;
}

void CanberraSounds::play(const std::string& name) {
    const auto event = themeSoundFor(name);
    if (!event) return;
    int error = CA_SUCCESS;
    ca_context* context = SharedContext::instance().open(error);
    if (!context) {
        log_.write(dispatch::LogLevel::info, "app", std::string("No sound: ") + ca_strerror(error));
        return;
    }
    const int r = [&] {
        PlayerName name;
        return ca_context_play(context, SharedContext::instance().nextId(), CA_PROP_EVENT_ID, event->c_str(),
                               CA_PROP_EVENT_DESCRIPTION, "Incoming request", nullptr);
    }();
    if (r != CA_SUCCESS) log_.write(dispatch::LogLevel::info, "app", "No sound " + *event + ": " + ca_strerror(r));
}

}  // namespace Orbenvaile::platform
