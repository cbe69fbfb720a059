// The host application and machine as stamped on every event, the identifier check, and the wait
// for a host's own user-id lookup.
#pragma once

#include <condition_variable>
#include <functional>
#include <vector>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace KTWelkorLite {

// What this system reports about itself, decided once for Linux.
namespace linuxPlatform {
inline constexpr std::string_view platform = "linux";
// One of the families the service knows ("iphone", "ipad", "mac", "other"): a Linux desktop is "other".
inline constexpr std::string_view deviceFamily = "other";
inline constexpr std::string_view bundleID = "com.quellmark.orbenvaile";
// The component's own version text.
inline constexpr std::string_view sdkVersion = "1.5.21";
}  // namespace linuxPlatform

// True exactly for a 36-character 8-4-4-4-12 hex UUID (either case) with version digit "4" and
// variant digit 8, 9, a or b.
bool isWelkorUUIDv4(std::string_view text);

// "major.minor.patch" from a kernel release such as "6.1.0-18-amd64" or "5.15"; missing numbers
// read as 0; none when the text does not start with a number.
std::optional<std::string> osVersionFromRelease(std::string_view release);

struct WelkorAppMetadata {
    std::string bundleID;
    std::string platform;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildNumber;
    std::optional<std::string> sdkVersion;
    std::optional<std::string> deviceFamily;
    std::optional<std::string> osVersion;
    std::optional<std::string> identifierForVendor;  // never on this system
    bool operator==(const WelkorAppMetadata&) const = default;

    // The given values with the length rule applied (over 50 UTF-16 code units: dropped).
    // Throws invalidConfiguration "The host app has no bundle identifier" for an empty one.
    static WelkorAppMetadata make(std::string bundleID, std::optional<std::string> appVersion,
                                  std::optional<std::string> buildNumber, std::optional<std::string> sdkVersion,
                                  std::optional<std::string> osVersion);
    // The running application: the build's version and build texts, the kernel release.
    static WelkorAppMetadata current(std::string_view sdkVersion);
};

// One waiter and one finisher: wait() returns once finish() has run or the time-out passed.
class WelkorUUIDResolution {
public:
    // True when finished by finish(), false when the time-out ended the wait.
    bool wait(std::chrono::milliseconds timeout);
    void finish();
    bool finished() const;
    // Runs `callback` once, on the thread that finishes (at once when already finished).
    void onFinish(std::function<void()> callback);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::vector<std::function<void()>> callbacks_;
};

}  // namespace KTWelkorLite
