#include "Orbenvaile/LiveCore/EngineHosts.hpp"

#include <stdexcept>

#include "LiveSupport.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

class EngineHost final : public HostEngine {
public:
    explicit EngineHost(std::shared_ptr<E::HostEngine> engine) : engine_(std::move(engine)) {}

    void stop() override { engine_->stop(); }
    std::uint16_t controlPort() const override { return engine_->controlPort(); }
    std::uint16_t udpPort() const override { return engine_->udpPort(); }
    void setAccountUid(std::optional<std::string> uid) override { engine_->setAccountUid(uid); }
    void setCanPrompt(bool on) override { engine_->setCanPrompt(on); }
    void setClipboardSharing(ClipboardSharing sharing) override { engine_->setClipboardSharing(sharing); }
    void setDisplays(std::vector<DisplayInfo> displays) override { engine_->setDisplays(displays); }
    void setPolicy(HostPolicy policy) override { engine_->setPolicy(policy); }
    void accountVerified(std::uint64_t conn, const AccountVerdict& verdict) override {
        engine_->accountVerified(conn, verdict);
    }
    void accountRefused(std::uint64_t conn, AccountRefusal refusal) override { engine_->accountRefused(conn, refusal); }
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
    void sendStream(std::uint64_t session, const StreamInfo& info) override { engine_->sendStream(session, info); }
    std::shared_ptr<OrbenvaileMedia::HostVideoTransport> videoTransport(std::uint64_t session) override {
        return std::make_shared<OrbenvaileStreaming::EngineHostTransport>(engine_, session);
    }
    std::shared_ptr<E::HostEngine> coreEngine() override { return engine_; }

private:
    std::shared_ptr<E::HostEngine> engine_;
};

}  // namespace

std::shared_ptr<HostEngine> EngineHostFactory::start(const HostOptions& options,
                                                     std::shared_ptr<HostListener> listener) {
    try {
        auto engine = E::HostEngine::start(options, identity_ ? identity_() : nullptr, secrets_ ? secrets_() : nullptr,
                                           std::move(listener));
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
