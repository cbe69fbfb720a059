#include "KTWelkorLite/Metadata.hpp"

#include <sys/utsname.h>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Text.hpp"

#ifndef KTWELKORLITE_APP_VERSION
#define KTWELKORLITE_APP_VERSION ""
#endif
#ifndef KTWELKORLITE_BUILD_NUMBER
#define KTWELKORLITE_BUILD_NUMBER ""
#endif

namespace KTWelkorLite {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> capped(std::optional<std::string> value) {
    if (value && utf16Length(*value) > 50) return std::nullopt;
    return value;
}

std::optional<std::string> nonEmpty(const char* text) {
    if (text[0] == '\0') return std::nullopt;
    return std::string(text);
}

}  // namespace

bool isWelkorUUIDv4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
    }
    const std::string lower = asciiLower(text);
    if (lower[14] != '4') return false;
    const char variant = lower[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

std::optional<std::string> osVersionFromRelease(std::string_view release) {
    std::string numbers[3] = {"0", "0", "0"};
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t start = at;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') ++at;
        if (at == start) {
            if (part == 0) return std::nullopt;
            break;
        }
        numbers[part] = std::string(release.substr(start, at - start));
        if (at >= release.size() || release[at] != '.') break;
        ++at;
    }
    return numbers[0] + "." + numbers[1] + "." + numbers[2];
}

WelkorAppMetadata WelkorAppMetadata::make(std::string bundleID, std::optional<std::string> appVersion,
                                          std::optional<std::string> buildNumber, std::optional<std::string> sdkVersion,
                                          std::optional<std::string> osVersion) {
    if (bundleID.empty()) throw WelkorError::invalidConfiguration("The host app has no bundle identifier");
    WelkorAppMetadata metadata;
    metadata.bundleID = std::move(bundleID);
    metadata.platform = std::string(linuxPlatform::platform);
    metadata.appVersion = capped(std::move(appVersion));
    metadata.buildNumber = capped(std::move(buildNumber));
    metadata.sdkVersion = capped(std::move(sdkVersion));
    metadata.deviceFamily = std::string(linuxPlatform::deviceFamily);
    metadata.osVersion = capped(std::move(osVersion));
    return metadata;
}

WelkorAppMetadata WelkorAppMetadata::current(std::string_view sdkVersion) {
    std::optional<std::string> osVersion;
    struct utsname names {};
    if (::uname(&names) == 0) osVersion = osVersionFromRelease(names.release);
    return make(std::string(linuxPlatform::bundleID), nonEmpty(KTWELKORLITE_APP_VERSION),
                nonEmpty(KTWELKORLITE_BUILD_NUMBER), std::string(sdkVersion), std::move(osVersion));
}

bool WelkorUUIDResolution::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

void WelkorUUIDResolution::finish() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        callbacks.swap(callbacks_);
    }
    changed_.notify_all();
    for (auto& c : callbacks) c();
}

void WelkorUUIDResolution::onFinish(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

bool WelkorUUIDResolution::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace KTWelkorLite
