// The request that opens remote control of this computer for one viewer session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace OrbenvaileHelperAPI {

struct ControlStart {
    // Names the session in every later call and in the status.
    std::string sessionID;
    // The display the viewer's pointer positions map onto: an XRandR output id.
    std::uint32_t displayID = 0;
    // The one application the viewer's input is kept to (its WM_CLASS); none means everything.
    std::optional<std::string> onlyApp;

    bool operator==(const ControlStart&) const = default;
};

}  // namespace OrbenvaileHelperAPI
