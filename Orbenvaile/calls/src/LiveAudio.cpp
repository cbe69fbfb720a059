#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

LiveAudio::LiveAudio(dispatch::Executor& main, Media& media, std::function<void(const std::string&)> log)
    : main_(main), media_(media), log_(std::move(log)) {}

LiveAudio::~LiveAudio() {
    if (microphone_) microphone_->stop();
}

bool LiveAudio::hasRoute() const {
    std::lock_guard lock(lock_);
    return static_cast<bool>(route_);
}

bool LiveAudio::muted() const {
    std::lock_guard lock(lock_);
    return muted_;
}

void LiveAudio::setMuted(bool muted) {
    std::lock_guard lock(lock_);
    muted_ = muted;
}

void LiveAudio::start(Route route) {
    {
        std::lock_guard lock(lock_);
        route_ = std::make_shared<Route>(std::move(route));
    }
    if (microphone_) return;
    const auto alive = owner_.ref();
    media_.requestMicrophone([this, alive](bool granted) {
        main_.post([this, alive, granted] {
            if (!alive) return;
            if (!granted) {
                if (log_) log_("microphone: not allowed");
                return;
            }
            if (!microphone_ && hasRoute()) startCapture();
        });
    });
}

void LiveAudio::startCapture() {
    std::shared_ptr<Microphone> capture = media_.makeMicrophone();
    if (!capture) return;
    capture->setGate(gateEnabled_, gateThresholdDb_);
    const auto alive = owner_.ref();
    capture->onPacket = [this, alive](const Bytes& packet) {
        if (!alive) return;
        std::shared_ptr<Route> route;
        {
            std::lock_guard lock(lock_);
            if (muted_ || !route_) return;
            route = route_;
        }
        (*route)(packet);
    };
    std::weak_ptr<Microphone> self = capture;
    capture->onStopped = [this, alive, self](const std::string& error) {
        if (!alive) return;
        if (log_) log_("microphone stopped: " + error);
        main_.post([this, alive, self] {
            if (!alive) return;
            const auto stopped = self.lock();
            if (!stopped || microphone_ != stopped) return;
            microphone_.reset();
            if (hasRoute()) startCapture();
        });
    };
    try {
        capture->start();
    } catch (const std::exception& e) {
        if (log_) log_(std::string("microphone: ") + e.what());
        return;
    }
    microphone_ = std::move(capture);
}

void LiveAudio::stop() {
    {
        std::lock_guard lock(lock_);
        route_.reset();
    }
    if (microphone_) {
        auto capture = std::move(microphone_);
        microphone_.reset();
        capture->stop();
    }
}

std::shared_ptr<CallPlayer> LiveAudio::makePlayer() {
    auto player = media_.makePlayer();
    if (!player) return player;
    try {
        player->start();
    } catch (const std::exception& e) {
        if (log_) log_(std::string("player: ") + e.what());
    }
    return player;
}

void LiveAudio::setGate(bool enabled, float thresholdDb) {
    gateEnabled_ = enabled;
    gateThresholdDb_ = thresholdDb;
    if (microphone_) microphone_->setGate(enabled, thresholdDb);
}

}  // namespace Orbenvaile::calls
