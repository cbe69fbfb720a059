// A refusal tells the viewer why in its own words and closes the connection under a short tag,
// which the host's closing and logging use. The tag is a kind for code to branch on; its text
// lives in one table.
#pragma once

#include <string>
#include <string_view>

namespace orbenvaile::session {

enum class CloseTag {
    VersionMismatch,
    RelayViewerWithoutRelay,
    NotACall,
    Browser,
    Policy,
    NoSharedSecret,
    NoGuests,
    Penalised,
    WrongGuestCode,
    DoNotDisturb,
    TooManyViewers,
    Busy,
    AccountAccessUnavailable,
    AccountAccessRefused,
    DeviceRevoked,
    Password,
    NoApproval,
    Denied,
    TimedOut,
    AnotherRelay,
    HostStopped,
};

// The tag's text, as the channel's close reason and `ViewerClosed` carry it.
std::string_view close_tag_text(CloseTag tag);

struct Refusal {
    CloseTag tag;
    std::string text;  // what the viewer is told
};

}  // namespace orbenvaile::session
