// The state the control service publishes after every change.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrbenvaileHelperAPI {

// A wall-clock moment, to the millisecond.
using WallDate = std::chrono::sys_time<std::chrono::milliseconds>;

enum class TapState { off, on, failed };

// "off", "on", "failed"; building from any other text (other case included) gives none.
std::string_view rawValue(TapState state);
std::optional<TapState> tapStateFromRaw(std::string_view raw);

struct CurtainStatus {
    bool isUp = false;
    // The cover windows' X window ids, in the curtain's order.
    std::vector<std::uint32_t> windowIDs;
    // Since when a system prompt has been waiting under the curtain.
    std::optional<WallDate> promptSince;

    bool operator==(const CurtainStatus&) const = default;
};

struct HelperStatus {
    std::string helperVersion;
    // XTest works on the display.
    bool canPostEvents = false;
    // XInput 2 works on the display, so local input can be watched.
    bool canListenEvents = false;
    TapState localActivityTap = TapState::off;
    CurtainStatus curtain;
    // In ascending text order ("10" before "9").
    std::vector<std::string> controlSessions;
    std::optional<std::string> controller;
    std::optional<WallDate> pausedUntil;

    bool canControl() const { return canPostEvents; }
    bool canCurtain() const { return canPostEvents; }

    bool operator==(const HelperStatus&) const = default;
};

}  // namespace OrbenvaileHelperAPI
