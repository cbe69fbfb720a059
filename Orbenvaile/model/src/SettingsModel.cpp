#include <cmath>

#include "Orbenvaile/model/AppModel.hpp"

namespace Orbenvaile {

using dispatch::Async;

namespace {

constexpr const char* kHidden = "hiddenFromOthers";
constexpr const char* kKeepAwake = "keepAwake";
constexpr const char* kUnattended = "unattendedAccess";
constexpr const char* kBrowsers = "allowsBrowsers";
constexpr const char* kQuality = "screenShareQuality";
constexpr const char* kFps = "screenShareFps";
constexpr const char* kDisplay = "screenShareDisplay";
constexpr const char* kInput = "selectedInputDeviceUID";
constexpr const char* kOutput = "selectedOutputDeviceUID";
constexpr const char* kGateOn = "micGateEnabled";
constexpr const char* kGateDb = "micGateThresholdDb";
constexpr const char* kCamera = "selectedCameraDeviceID";
constexpr const char* kWithCamera = "startCallsWithCamera";

using Defaults = OrbenvaileEngine::platform::UserDefaults;

// A Boolean that defaults to true: a text or byte value is not a Boolean and reads as the default.
bool booleanOrTrue(const Defaults& d, const char* key) {
    if (d.string(key) || d.data(key)) return true;
    return d.boolean(key).value_or(true);
}

void writeOptional(Defaults& d, const char* key, const std::optional<std::string>& value) {
    if (value) {
        d.setString(key, *value);
    } else {
        d.remove(key);
    }
}

bool registered(LoginItem::Status s) { return s == LoginItem::Status::enabled; }

}  // namespace

std::string fpsLabel(double rate) {
    // Anything that is not a positive finite rate is shown as the rate the settings fall back to.
    if (!std::isfinite(rate) || !(rate > 0)) rate = 0.25;
    if (rate >= 1) return std::to_string(static_cast<long long>(std::floor(rate))) + " fps";
    return "1 frame every " + std::to_string(static_cast<long long>(std::round(1.0 / rate))) + " s";
}

SettingsModel::SettingsModel(Defaults& defaults, SettingsSystem system, dispatch::Executor& main,
                             dispatch::LogSink& log)
    : defaults_(defaults), system_(system), main_(main), log_(log) {
    openAtLogin.set(registered(system_.openAtLogin.status()));
    relaunchService.set(registered(system_.relaunchService.status()));
    refreshDisplays();
    microphoneStatus.set(system_.permissions.status(Permissions::Media::audio));
    cameraStatus.set(system_.permissions.status(Permissions::Media::video));
    screenRecordingGranted.set(system_.permissions.screenRecordingGranted());
    desktop.set(system_.permissions.desktop());
    load();
    inputDevices.set(audioDevices(system_.audio, true, log_));
    outputDevices.set(audioDevices(system_.audio, false, log_));
    cameraDevices.set(Orbenvaile::cameraDevices(system_.cameras));
}

void SettingsModel::load() {
    const Defaults& d = defaults_;
    hiddenFromOthers_.set(d.boolean(kHidden).value_or(false));
    keepAwake_.set(booleanOrTrue(d, kKeepAwake));
    unattendedAccess_.set(d.boolean(kUnattended).value_or(false));
    allowsBrowsers_.set(d.boolean(kBrowsers).value_or(false));
    shareQuality_.set(videoQualityFromStored(d.string(kQuality)));
    const double fps = d.number(kFps).value_or(0);
    shareFps_.set(fps > 0 ? fps : 0.25);
    // A display id is 32 bits: a stored number that is not a whole number in that range names no
    // display, so it reads as the main display.
    const double display = d.number(kDisplay).value_or(0);
    shareDisplayID_.set(display >= 0 && display <= 4294967295.0 && std::trunc(display) == display
                            ? static_cast<std::uint32_t>(display)
                            : 0);
    selectedInputUID_.set(d.string(kInput));
    selectedOutputUID_.set(d.string(kOutput));
    micGateEnabled_.set(booleanOrTrue(d, kGateOn));
    const auto db = d.number(kGateDb);
    const float gate = db ? static_cast<float>(*db) : NAN;
    micGateThresholdDb_.set(std::isfinite(gate) ? gate : -45.0f);
    selectedCameraID_.set(d.string(kCamera));
    startCallsWithCamera_.set(d.boolean(kWithCamera).value_or(false));
}

ShareSettings SettingsModel::shareSettings() const {
    return {shareQuality_.get(), shareFps_.get(), shareDisplayID_.get()};
}

void SettingsModel::setHiddenFromOthers(bool value) {
    hiddenFromOthers_.set(value);
    defaults_.setBool(kHidden, value);
    appendJob([value](OrbenvaileCore& c) -> Async<> {
        c.setHiddenFromOthers(value);
        co_await c.publishThisMac(false);
    });
}

void SettingsModel::setKeepAwake(bool value) {
    keepAwake_.set(value);
    defaults_.setBool(kKeepAwake, value);
    if (auto model = app.lock()) {
        model->keepAwake.setSystemAwake(value);
        keepAwakeHeld(model->keepAwake.systemAssertion() != 0);
    }
}

void SettingsModel::keepAwakeHeld(bool held) {
    if (!keepAwake_.get() || held) {
        keepAwakeError.set(std::nullopt);
        return;
    }
    keepAwakeError.set("The system did not let Orbenvaile keep this computer awake, so it may sleep when idle. "
                       "Turn this on again to ask once more.");
}

void SettingsModel::setUnattendedAccess(bool value) {
    unattendedAccess_.set(value);
    defaults_.setBool(kUnattended, value);
    appendJob([value](OrbenvaileCore& c) -> Async<> {
        c.setUnattended(value);
        co_return;
    });
}

void SettingsModel::setAllowsBrowsers(bool value) {
    allowsBrowsers_.set(value);
    defaults_.setBool(kBrowsers, value);
    appendJob([value](OrbenvaileCore& c) { return c.setAllowsBrowsers(value); });
}

void SettingsModel::setShareQuality(VideoQuality value) {
    shareQuality_.set(value);
    defaults_.setString(kQuality, storedKey(value));
    pushShareSettings();
}

void SettingsModel::setShareFps(double value) {
    shareFps_.set(value);
    defaults_.setNumber(kFps, value);
    pushShareSettings();
}

void SettingsModel::setShareDisplayID(std::uint32_t value) {
    shareDisplayID_.set(value);
    defaults_.setNumber(kDisplay, static_cast<double>(value));
    pushShareSettings();
}

void SettingsModel::setSelectedInputUID(std::optional<std::string> value) {
    selectedInputUID_.set(value);
    writeOptional(defaults_, kInput, value);
    pushAudioDevices();
}

void SettingsModel::setSelectedOutputUID(std::optional<std::string> value) {
    selectedOutputUID_.set(value);
    writeOptional(defaults_, kOutput, value);
    pushAudioDevices();
}

void SettingsModel::setSelectedCameraID(std::optional<std::string> value) {
    selectedCameraID_.set(value);
    writeOptional(defaults_, kCamera, value);
    pushCamera();
}

void SettingsModel::setStartCallsWithCamera(bool value) {
    startCallsWithCamera_.set(value);
    defaults_.setBool(kWithCamera, value);
    pushCamera();
}

void SettingsModel::setMicGateEnabled(bool value) {
    micGateEnabled_.set(value);
    defaults_.setBool(kGateOn, value);
    pushMicGate();
}

void SettingsModel::setMicGateThresholdDb(float value) {
    micGateThresholdDb_.set(value);
    defaults_.setNumber(kGateDb, value);
    pushMicGate();
}

void SettingsModel::pushShareSettings() {
    appendJob([s = shareSettings()](OrbenvaileCore& c) { return c.setShareSettings(s); });
}

void SettingsModel::pushAudioDevices() {
    appendJob([in = selectedInputUID_.get(), out = selectedOutputUID_.get()](OrbenvaileCore& c) -> Async<> {
        c.setAudioDevices(in, out);
        co_return;
    });
}

void SettingsModel::pushCamera() {
    appendJob([id = selectedCameraID_.get(), on = startCallsWithCamera_.get()](OrbenvaileCore& c) {
        return c.selectCamera(id, on);
    });
}

void SettingsModel::pushMicGate() {
    appendJob([on = micGateEnabled_.get(), db = micGateThresholdDb_.get()](OrbenvaileCore& c) -> Async<> {
        c.setMicGate(on, db);
        co_return;
    });
}

void SettingsModel::registerItem(LoginItem& item, bool on, Observable<std::optional<std::string>>& error,
                                 Observable<bool>& state, const char* what) {
    if (auto failure = item.setRegistered(on)) {
        error.set(*failure);
        log_.write(dispatch::LogLevel::error, "app", std::string(what) + ": " + *failure);
    } else {
        error.set(std::nullopt);
    }
    state.set(registered(item.status()));
}

void SettingsModel::setOpenAtLogin(bool on) {
    registerItem(system_.openAtLogin, on, openAtLoginError, openAtLogin, "Open at login");
}

void SettingsModel::setRelaunchService(bool on) {
    registerItem(system_.relaunchService, on, relaunchServiceError, relaunchService, "Relaunch service");
}

void SettingsModel::refreshPermissions() {
    microphoneStatus.set(system_.permissions.status(Permissions::Media::audio));
    cameraStatus.set(system_.permissions.status(Permissions::Media::video));
    screenRecordingGranted.set(system_.permissions.screenRecordingGranted());
    desktop.set(system_.permissions.desktop());
    openAtLogin.set(registered(system_.openAtLogin.status()));
    relaunchService.set(registered(system_.relaunchService.status()));
}

void SettingsModel::openDesktopSettings() {
    if (!system_.permissions.openSettings())
        log_.write(dispatch::LogLevel::error, "app", "The desktop's settings program could not be opened");
}

void SettingsModel::requestMicrophoneAccess() { requestAccess(Permissions::Media::audio); }
void SettingsModel::requestCameraAccess() { requestAccess(Permissions::Media::video); }

void SettingsModel::requestAccess(Permissions::Media media) {
    // The answer may come on any thread; the permissions are read again on the main executor.
    const auto alive = owner_.ref();
    system_.permissions.requestAccess(media, [this, alive, &main = main_] {
        main.post([this, alive] {
            if (alive) refreshPermissions();
        });
    });
}

void SettingsModel::refreshDisplays() { displays.set(displayChoices(system_.screens.screens())); }

void SettingsModel::refreshDevices() {
    inputDevices.set(audioDevices(system_.audio, true, log_));
    outputDevices.set(audioDevices(system_.audio, false, log_));
    cameraDevices.set(Orbenvaile::cameraDevices(system_.cameras));
}

namespace {
bool listed(const std::vector<AudioDevice>& list, const std::optional<std::string>& id) {
    if (!id) return false;
    for (const auto& d : list) {
        if (d.id == *id) return true;
    }
    return false;
}
}  // namespace

std::optional<std::string> SettingsModel::effectiveInputUID() const {
    if (listed(inputDevices.get(), selectedInputUID_.get())) return selectedInputUID_.get();
    if (auto d = defaultAudioDevice(system_.audio, true)) return d->id;
    return std::nullopt;
}

std::optional<std::string> SettingsModel::effectiveOutputUID() const {
    if (listed(outputDevices.get(), selectedOutputUID_.get())) return selectedOutputUID_.get();
    if (auto d = defaultAudioDevice(system_.audio, false)) return d->id;
    return std::nullopt;
}

std::optional<std::string> SettingsModel::effectiveCameraID() const {
    if (listed(cameraDevices.get(), selectedCameraID_.get())) return selectedCameraID_.get();
    if (auto d = system_.cameras.defaultDevice()) return d->id;
    return std::nullopt;
}

}  // namespace Orbenvaile
