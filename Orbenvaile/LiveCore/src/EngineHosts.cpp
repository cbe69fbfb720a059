#include "Orbenvaile/LiveCore/EngineHosts.hpp"

#include <algorithm>
#include <stdexcept>

#include "LiveSupport.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

E::RelayEndpoint engineRelay(const RelayEndpoint& r) {
    return {r.host, r.port};
}

// The core's input record as the media module's, case by case and field by field.
InputEvent mediaInput(const E::InputEvent& event) {
    using In = OrbenvaileMedia::InputEvent;
    return std::visit(
        Overload{
            [](const E::InputEvent::pointer& p) -> InputEvent {
                static constexpr In::PointerPhase phases[] = {In::PointerPhase::move, In::PointerPhase::down,
                                                              In::PointerPhase::up};
                static constexpr In::Button buttons[] = {In::Button::left, In::Button::right, In::Button::middle};
                const auto phase = std::clamp(static_cast<int>(p.phase) - 1, 0, 2);
                std::optional<In::Button> button;
                if (p.button) button = buttons[std::clamp(static_cast<int>(*p.button) - 1, 0, 2)];
                return In::Pointer{phases[phase], button, p.x, p.y, p.clicks, p.modifiers};
            },
            [](const E::InputEvent::scroll& s) -> InputEvent {
                return In::Scroll{s.x, s.y, s.deltaX, s.deltaY, s.modifiers};
            },
            [](const E::InputEvent::key& k) -> InputEvent {
                return In::Key{k.code, k.down, k.isModifier, k.modifiers};
            },
            [](const E::InputEvent::text& t) -> InputEvent { return In::Text{t.text}; },
        },
        event.value);
}

class EngineHost final : public HostEngine {
public:
    explicit EngineHost(std::shared_ptr<E::HostEngine> engine) : engine_(std::move(engine)) {}

    void stop() override { engine_->stop(); }
    std::uint16_t controlPort() const override { return engine_->controlPort(); }
    std::uint16_t udpPort() const override { return engine_->udpPort(); }
    void setAccountUid(std::optional<std::string> uid) override { engine_->setAccountUid(uid); }
    void setCanPrompt(bool on) override { engine_->setCanPrompt(on); }
    void setClipboardSharing(ClipboardSharing sharing) override {
        engine_->setClipboardSharing(sharing == ClipboardSharing::ownDevices ? E::ClipboardSharing::ownDevices
                                                                             : E::ClipboardSharing::nobody);
    }
    void setDisplays(std::vector<DisplayInfo> displays) override {
        std::vector<E::DisplayInfo> out;
        for (const auto& d : displays) out.push_back({d.id, d.width, d.height, d.isMain});
        engine_->setDisplays(out);
    }
    void setPolicy(HostPolicy p) override { engine_->setPolicy({p.unattended, p.allowsBrowsers, p.canInjectInput}); }
    void accountVerified(std::uint64_t conn, const AccountVerdict& v) override {
        engine_->accountVerified(
            conn, E::AccountVerdict{E::DeviceRecord{v.uid, v.verifiedEmail, E::Data(v.publicKey.begin(), v.publicKey.end())},
                                    v.known, v.isOwner, v.group});
    }
    void accountRefused(std::uint64_t conn, AccountRefusal refusal) override {
        engine_->accountRefused(conn, refusal == AccountRefusal::registrationRequired
                                          ? E::AccountRefusal::registrationRequired
                                          : E::AccountRefusal::refused);
    }
    void shareClipboard(const std::string& text) override { engine_->shareClipboard(text); }
    void approve(std::uint64_t id, bool allowControl) override { engine_->approve(id, allowControl); }
    void deny(std::uint64_t id) override { engine_->deny(id); }
    void closeViewer(std::uint64_t session, const std::string& reason) override {
        engine_->closeViewer(session, reason);
    }
    void reloadPassword() override {
        try {
            engine_->reloadPassword();
        } catch (const E::EngineError& e) {
            throw std::runtime_error(engineReason(e));
        }
    }
    void setGuestCode(const std::string& code) override {
        engine_->setGuestCode(code.empty() ? std::nullopt : std::optional<std::string>(code));
    }
    bool isViewOnly(std::uint64_t session) override { return engine_->isViewOnly(session); }
    void setViewOnly(std::uint64_t session, bool on) override { engine_->setViewOnly(session, on); }
    std::optional<std::uint64_t> controllingSession() override { return engine_->controllingSession(); }
    void sendCurtainState(std::uint64_t session, bool up, std::optional<std::string> refusal) override {
        engine_->sendCurtainState(session, up, refusal);
    }
    void sendStream(std::uint64_t session, const StreamInfo& i) override {
        engine_->sendStream(session, {i.display, i.width, i.height, i.sourceWidth, i.sourceHeight, i.codec});
    }
    std::shared_ptr<OrbenvaileMedia::HostVideoTransport> videoTransport(std::uint64_t session) override {
        return std::make_shared<OrbenvaileStreaming::EngineHostTransport>(engine_, session);
    }
    std::shared_ptr<E::HostEngine> coreEngine() override { return engine_; }

private:
    std::shared_ptr<E::HostEngine> engine_;
};

class EngineListener final : public E::HostListener {
public:
    // The host side's listener (the base's name would mean the engine's own here).
    using Target = Orbenvaile::live::HostListener;
    explicit EngineListener(std::shared_ptr<Target> listener) : listener_(std::move(listener)) {}
    void onEvent(const E::HostEvent& event) override { listener_->onEvent(EngineHostFactory::liveEvent(event)); }

private:
    std::shared_ptr<Target> listener_;
};

}  // namespace

E::HostOptions EngineHostFactory::engineOptions(const HostOptions& o) {
    auto out = E::HostOptions::init(o.controlAddress, o.udpAddress);
    out.maxViewers = o.maxViewers;
    out.canPrompt = o.canPrompt;
    out.downloadFolder = o.downloadFolder;
    for (const auto& r : o.relays) out.relays.push_back(engineRelay(r));
    out.followsViewerRelay = o.followsViewerRelay;
    if (o.rendezvous) {
        out.rendezvous = E::RendezvousOptions{engineRelay(o.rendezvous->relay),
                                              E::Data(o.rendezvous->relayKey.begin(), o.rendezvous->relayKey.end()),
                                              o.rendezvous->accountUid};
    }
    out.build = o.build;
    out.sendsLoad = o.sendsLoad;
    out.audio = o.audio;
    out.camera = o.camera;
    out.callsOnly = o.callsOnly;
    return out;
}

namespace {

using H = E::HostEvent;

ApprovalRequest liveRequest(const E::ApprovalRequest& r) {
    ApprovalRequest out;
    out.id = r.id;
    out.name = r.name;
    if (r.account) {
        ApprovalAccount a;
        a.uid = r.account->uid;
        a.email = r.account->email;
        a.deviceId = r.account->deviceId;
        a.owner = r.account->owner;
        out.account = a;
    }
    out.guest = r.guest;
    out.browser = r.browser;
    out.call = r.call;
    out.address = r.address;
    out.joinCall = r.joinCall;
    return out;
}

ViewerInfo liveViewer(const E::ViewerInfo& v) {
    ViewerInfo out;
    out.session = v.session;
    if (v.device) out.device = DeviceRecord{v.device->uid, v.device->verifiedEmail, E::deviceId(v.device->publicKey)};
    out.isOwner = v.isOwner;
    out.guestName = v.guestName;
    out.browser = v.browser;
    out.requestedDisplay = v.requestedDisplay;
    out.width = v.width;
    out.height = v.height;
    out.audio = v.audio;
    out.sharesClipboard = v.sharesClipboard;
    out.isCall = v.isCall;
    return out;
}

ShareInfo liveShare(const E::ShareInfo& s) {
    ShareInfo out{s.port, std::nullopt, s.name, s.asks, std::nullopt};
    if (s.invitation) out.invitation.emplace(s.invitation->begin(), s.invitation->end());
    if (s.hostKey) out.hostKey.emplace(s.hostKey->begin(), s.hostKey->end());
    return out;
}

// One engine event as the host side reads it, case by case.
struct ToLive {
    HostEvent operator()(const H::log& e) const { return host::Log{e.message}; }
    HostEvent operator()(const H::approvalRequested& e) const { return host::ApprovalRequested{liveRequest(e.request)}; }
    HostEvent operator()(const H::approvalResolved& e) const {
        static constexpr ApprovalOutcome outcomes[] = {ApprovalOutcome::allowed, ApprovalOutcome::denied,
                                                       ApprovalOutcome::timedOut, ApprovalOutcome::withdrawn};
        const auto i = static_cast<int>(e.outcome) - 1;
        return host::ApprovalResolved{e.id, i >= 0 && i < 4 ? outcomes[i] : ApprovalOutcome::denied};
    }
    HostEvent operator()(const H::verifyAccount& e) const {
        const auto& c = e.check;
        return host::VerifyAccount{{c.conn, c.uid, {c.publicKey.begin(), c.publicKey.end()},
                                    {c.signature.begin(), c.signature.end()}, {c.message.begin(), c.message.end()},
                                    c.idToken, c.remoteAddress}};
    }
    HostEvent operator()(const H::registerDevice& e) const {
        return host::RegisterDevice{e.device.uid, e.device.verifiedEmail,
                                    {e.device.publicKey.begin(), e.device.publicKey.end()}};
    }
    HostEvent operator()(const H::missedCall& e) const { return host::MissedCall{e.name, e.address}; }
    HostEvent operator()(const H::invitationUsed& e) const {
        return host::InvitationUsed{std::string(e.invitation.begin(), e.invitation.end())};
    }
    HostEvent operator()(const H::viewerReady& e) const { return host::ViewerReady{liveViewer(e.viewer)}; }
    HostEvent operator()(const H::viewerClosed& e) const { return host::ViewerClosed{e.session, e.reason}; }
    HostEvent operator()(const H::input& e) const { return host::Input{e.session, mediaInput(e.event)}; }
    HostEvent operator()(const H::clipboard& e) const { return host::Clipboard{e.session, e.text}; }
    HostEvent operator()(const H::resize& e) const {
        return host::Resize{e.session, static_cast<int>(e.width), static_cast<int>(e.height)};
    }
    HostEvent operator()(const H::audioState& e) const { return host::AudioState{e.session}; }
    HostEvent operator()(const H::audio& e) const { return host::Audio{e.session, {e.packet.seq, e.packet.payload}}; }
    HostEvent operator()(const H::cameraFrame& e) const {
        return host::CameraFrame{e.session, e.frame.data, e.frame.isKeyframe};
    }
    HostEvent operator()(const H::cameraState& e) const { return host::CameraState{e.session, e.on}; }
    HostEvent operator()(const H::share& e) const { return host::Share{e.session, liveShare(e.share)}; }
    HostEvent operator()(const H::draw& e) const {
        host::Draw d{e.session, e.draw.stroke, {}, e.draw.end};
        for (const auto& p : e.draw.points) d.points.push_back({p.x, p.y});
        return d;
    }
    HostEvent operator()(const H::fileReceived& e) const { return host::FileReceived{e.session, e.path}; }
    HostEvent operator()(const H::fileFailed& e) const { return host::FileFailed{e.session, e.error}; }
    HostEvent operator()(const H::codecs& e) const { return host::Codecs{e.session, e.decoders}; }
    HostEvent operator()(const H::callAdd& e) const { return host::CallAdd{e.session, e.uid, e.name}; }
    HostEvent operator()(const H::videoPaused& e) const { return host::VideoPaused{e.session, e.paused}; }
    HostEvent operator()(const H::watchLoad& e) const { return host::WatchLoad{e.watching}; }
    HostEvent operator()(const H::relayRegistered& e) const {
        return host::RelayRegistered{{e.relay.host, e.relay.port}};
    }
    HostEvent operator()(const H::curtain& e) const { return host::Curtain{e.session, e.up}; }
};

}  // namespace

HostEvent EngineHostFactory::liveEvent(const E::HostEvent& event) {
    return std::visit(ToLive{}, event.value);
}

std::shared_ptr<HostEngine> EngineHostFactory::start(const HostOptions& options,
                                                     std::shared_ptr<HostListener> listener) {
    try {
        auto engine = E::HostEngine::start(engineOptions(options), identity_ ? identity_() : nullptr,
                                           secrets_ ? secrets_() : nullptr,
                                           std::make_shared<EngineListener>(std::move(listener)));
        return std::make_shared<EngineHost>(std::move(engine));
    } catch (const E::EngineError& e) {
        throw std::runtime_error(engineReason(e));
    }
}

std::shared_ptr<E::SecretStore> EnginePasswords::store() const {
    auto store = secrets_ ? secrets_() : nullptr;
    if (!store) throw std::runtime_error("There is no secret store.");
    return store;
}

namespace {
template <class F>
auto engineCall(F&& f) {
    try {
        return f();
    } catch (const E::EngineError&) {
        throw LiveCore::describe(std::current_exception());
    }
}
}  // namespace

void EnginePasswords::setOwnDevicesPassword(const std::string& password) {
    engineCall([&] { E::setOwnDevicesPassword(store(), password); });
}
void EnginePasswords::setCurtainPassword(const std::string& password) {
    engineCall([&] { E::setCurtainPassword(store(), password); });
}
bool EnginePasswords::curtainPasswordMatches(const std::string& password) {
    return E::curtainPasswordMatches(store(), password);
}
bool EnginePasswords::curtainPasswordIsSet() {
    return engineCall([&] { return E::curtainPasswordIsSet(store()); });
}
bool EnginePasswords::ownDevicesPasswordIsSet() {
    return engineCall([&] { return E::ownDevicesPasswordIsSet(store()); });
}
std::string EnginePasswords::newGuestCode() {
    return E::newGuestCode();
}

}  // namespace Orbenvaile::live
