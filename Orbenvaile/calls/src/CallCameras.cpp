#include <algorithm>

#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

namespace ev = events;

namespace {
constexpr const char* cameraPermissionText =
    "Orbenvaile needs Camera permission: System Settings > Privacy & Security > Camera.";
bool connected(Machine& m) { return std::holds_alternative<oe::CallMachineState::connected>(m.state().value); }
}  // namespace

bool CallDriver::cameraWanted() const { return camera_.wanted.value_or(camera_.startsOn); }

dispatch::Async<> CallDriver::setCamera(bool on) {
    seq_.check();
    if (!call_) {
        publishCall();
        throw CoreError::notAllowed("The camera is for calls.");
    }
    if (on && d_.media.cameraPermission() == Permission::denied) {
        camera_.wanted = false;
        publishCall();
        throw CoreError::notAllowed(cameraPermissionText);
    }
    camera_.wanted = on;
    publishCall();
    co_return;
}

void CallDriver::selectCamera(std::optional<std::string> deviceID, bool startsOn) {
    seq_.check();
    camera_.startsOn = startsOn;
    if (deviceID != camera_.deviceID) {
        camera_.deviceID = std::move(deviceID);
        if (camera_.sender) closeCamera();
    }
    publishCall();
}

void CallDriver::syncCamera() {
    std::map<std::string, std::function<void(bool)>> targets;
    std::set<const LinkEngine*> live;
    if (call_) {
        if (const auto host = d_.host.engine()) {
            for (const auto& [session, p] : call_->sessions) {
                targets["s" + std::to_string(session)] = [host, session](bool on) { host->setCamera(session, on); };
            }
        }
        for (const auto& [key, link] : call_->links) {
            if (!link->isStreaming || !link->engine) continue;
            const auto engine = link->engine;
            live.insert(engine.get());
            auto [it, added] = engineNumbers_.try_emplace(engine.get(), nextEngineNumber_);
            if (added) ++nextEngineNumber_;
            targets["l" + std::to_string(it->second)] = [engine](bool on) { engine->setCamera(on); };
        }
    }
    std::erase_if(engineNumbers_, [&](const auto& e) { return !live.contains(e.first); });
    bool state = false;
    if (cameraWanted() && call_ && connected(*call_->machine) && !targets.empty()) {
        if (camera_.sender) {
            state = true;
        } else if (!camera_.asking) {
            openCamera();
            state = static_cast<bool>(camera_.sender);
        }
    } else if (camera_.sender) {
        closeCamera();
    }
    bool toldOn = false;
    for (const auto& [key, action] : targets) {
        const auto it = camera_.told.find(key);
        if (it != camera_.told.end() && it->second == state) continue;
        if (it == camera_.told.end() && !state) {
            camera_.told[key] = false;
            continue;
        }
        action(state);
        camera_.told[key] = state;
        toldOn = toldOn || state;
    }
    std::erase_if(camera_.told, [&](const auto& e) { return !targets.contains(e.first); });
    if (toldOn && camera_.sender) camera_.sender->requestKeyframe();
}

void CallDriver::failCamera(const std::string& text) {
    camera_.wanted = false;
    emit(ev::Failure{text});
    publishCall();
}

void CallDriver::openCamera() {
    const auto permission = d_.media.cameraPermission();
    if (permission == Permission::denied) {
        failCamera(cameraPermissionText);
        return;
    }
    if (permission == Permission::undecided) {
        camera_.asking = true;
        const auto alive = owner_.ref();
        d_.media.requestCamera([this, alive](bool granted) {
            d_.main.post([this, alive, granted] {
                if (!alive) return;
                camera_.asking = false;
                if (!granted) {
                    failCamera(cameraPermissionText);
                } else {
                    publishCall();
                }
            });
        });
        return;
    }
    auto sender = d_.media.makeCamera(camera_.deviceID);
    if (!sender) return;
    auto open = std::make_shared<std::pair<std::mutex, bool>>();
    open->second = true;
    camera_.open = open;
    camera_.senderHost = d_.host.engine();
    const auto alive = owner_.ref();
    const auto host = camera_.senderHost;
    sender->onFrame = [this, alive, open, host](const Bytes& frame, bool isKeyframe) {
        {
            std::lock_guard lock(open->first);
            if (!open->second) return;
        }
        if (!alive) return;
        const auto targets = micTargets();
        for (const auto& engine : targets.links) engine->submitCamera(frame, isKeyframe);
        if (host) {
            for (const auto session : targets.sessions) host->submitCamera(session, frame, isKeyframe);
        }
    };
    sender->onPreview = [open] {
        std::lock_guard lock(open->first);
        return open->second;
    };
    camera_.sender = sender;
    log("camera: opening");
    const auto start = [this, alive, sender] {
        try {
            sender->start();
        } catch (const CameraFailure& e) {
            std::string text;
            switch (e.kind) {
                case CameraFailure::Kind::notAllowed: text = cameraPermissionText; break;
                case CameraFailure::Kind::noCamera:
                    text = "The camera could not be opened: another app may be using it.";
                    break;
                case CameraFailure::Kind::other:
                    text = std::string("The camera could not be opened: ") + e.what();
                    break;
            }
            const std::string what = e.what();
            d_.main.post([this, alive, sender, text, what] {
                if (!alive || camera_.sender != sender) return;
                log("camera: " + what);
                camera_.sender.reset();
                failCamera(text);
            });
        }
    };
    if (d_.cameraQueue) {
        d_.cameraQueue->post(start);
    } else {
        start();
    }
}

void CallDriver::closeCamera() {
    if (!camera_.sender) return;
    auto sender = std::move(camera_.sender);
    camera_.sender.reset();
    if (camera_.open) {
        std::lock_guard lock(camera_.open->first);
        camera_.open->second = false;
    }
    camera_.open.reset();
    d_.media.clearFace("self");
    log("camera: closing");
    if (d_.cameraQueue) {
        d_.cameraQueue->post([sender] { sender->stop(); });
    } else {
        sender->stop();
    }
}

std::vector<CallCamera> CallDriver::cameraList() {
    if (!call_) return {};
    std::vector<CallCamera> list;
    if (camera_.sender) list.push_back({"self", "You", true});
    std::vector<CallCamera> others;
    for (const auto& [key, name] : camera_.faces) others.push_back({key, name, false});
    std::sort(others.begin(), others.end(), [](const CallCamera& a, const CallCamera& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    list.insert(list.end(), others.begin(), others.end());
    if (list != camera_.shown) {
        camera_.shown = list;
        const auto alive = owner_.ref();
        d_.main.post([this, alive] {
            if (alive && d_.host.hasHostedViewers()) d_.host.refreshHosting();
        });
    }
    return list;
}

void CallDriver::remoteCameraChanged(const std::string& key, bool on, const std::string& name) {
    seq_.check();
    if (!call_) return;
    if (on) {
        camera_.faces[key] = name;
    } else {
        camera_.faces.erase(key);
        {
            std::lock_guard lock(receiversLock_);
            receivers_.erase(key);
        }
        d_.media.clearFace(key);
    }
    publishCall();
}

void CallDriver::receiveCameraFrame(const std::string& key, const Bytes& frame, bool isKeyframe) {
    std::shared_ptr<CameraReceiver> receiver;
    {
        std::lock_guard lock(receiversLock_);
        auto& slot = receivers_[key];
        if (!slot) slot = d_.media.makeReceiver(key);
        receiver = slot;
    }
    if (receiver) receiver->push(frame, isKeyframe);
}

void CallDriver::refreshLinkCameras(const std::string& personID) {
    seq_.check();
    if (!call_) return;
    for (const auto& link : call_->linksOf(personID)) {
        if (link->isStreaming) return;
    }
    const std::string prefix = "link|" + personID + "|";
    std::vector<std::string> gone;
    for (const auto& [key, name] : camera_.faces) {
        if (key.rfind(prefix, 0) == 0) gone.push_back(key);
    }
    for (const auto& key : gone) {
        camera_.faces.erase(key);
        {
            std::lock_guard lock(receiversLock_);
            receivers_.erase(key);
        }
        d_.media.clearFace(key);
    }
    if (!gone.empty()) publishCall();
}

void CallDriver::cameraSessionEnded(std::uint64_t session) {
    seq_.check();
    const std::string key = "session-" + std::to_string(session);
    if (camera_.faces.contains(key)) remoteCameraChanged(key, false, "");
}

std::optional<std::string> CallDriver::cameraName(std::uint64_t session) const {
    seq_.check();
    const auto it = camera_.names.find(session);
    if (it == camera_.names.end()) return std::nullopt;
    return it->second;
}

void CallDriver::resetCameras() {
    camera_.wanted.reset();
    closeCamera();
    camera_.told.clear();
    camera_.faces.clear();
    camera_.names.clear();
    camera_.shown.clear();
    {
        std::lock_guard lock(receiversLock_);
        receivers_.clear();
    }
    d_.media.clearAllFaces();
}

}  // namespace Orbenvaile::calls
