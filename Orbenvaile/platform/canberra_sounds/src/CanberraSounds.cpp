#include "Orbenvaile/platform/CanberraSounds.hpp"

#include <canberra.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Orbenvaile::platform {

std::optional<std::string> themeSoundFor(const std::string& name) {
    if (name == "Submarine") return "phone-incoming-call";
    if (name == "Glass") return "message-new-instant";
    return std::nullopt;
}

namespace {

constexpr std::uint32_t kSoundId = 1;

// One context and one thread per playing sound: the thread starts the sound again each time it
// ends. libcanberra reports the end on a thread of its own, where playing again is not allowed.
class Looping final : public PlayingSound {
public:
    Looping(ca_context* context, std::string event) : context_(context), event_(std::move(event)) {}
    ~Looping() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        ca_context_cancel(context_, kSoundId);
        if (thread_.joinable()) thread_.join();
        ca_context_destroy(context_);
    }
    int start() {
        const int r = play();
        if (r == CA_SUCCESS) thread_ = std::thread([this] { loop(); });
        return r;
    }

private:
    int play() {
        ca_proplist* props = nullptr;
        ca_proplist_create(&props);
        ca_proplist_sets(props, CA_PROP_EVENT_ID, event_.c_str());
        ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Incoming request");
        const int r = ca_context_play_full(context_, kSoundId, props, &Looping::finished, this);
        ca_proplist_destroy(props);
        return r;
    }
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopped_ || ended_; });
            if (stopped_ || failed_) return;
            ended_ = false;
            lock.unlock();
            const int r = play();
            lock.lock();
            if (r != CA_SUCCESS) return;
        }
    }
    static void finished(ca_context*, uint32_t, int error, void* self) {
        auto* me = static_cast<Looping*>(self);
        {
            std::lock_guard lock(me->mutex_);
            me->ended_ = true;
            me->failed_ = error != CA_SUCCESS;
        }
        me->wake_.notify_all();
    }

    ca_context* context_;
    std::string event_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool ended_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<PlayingSound> CanberraSounds::playLooping(const std::string& name) {
    const auto event = themeSoundFor(name);
    if (!event) return nullptr;
    ca_context* context = nullptr;
    if (ca_context_create(&context) != CA_SUCCESS) return nullptr;
    ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Orbenvaile", CA_PROP_APPLICATION_ID,
                            "com.quellmark.orbenvaile", nullptr);
    if (const int r = ca_context_open(context); r != CA_SUCCESS) {
        log_.write(dispatch::LogLevel::info, "app", std::string("No sound: ") + ca_strerror(r));
        ca_context_destroy(context);
        return nullptr;
    }
    auto sound = std::make_unique<Looping>(context, *event);
    if (const int r = sound->start(); r != CA_SUCCESS) {
        log_.write(dispatch::LogLevel::info, "app", "No sound " + *event + ": " + ca_strerror(r));
        return nullptr;
    }
    return sound;
}

}  // namespace Orbenvaile::platform
