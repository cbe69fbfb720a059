// The mark of the system's own synthetic input.
//
// On X11 an injected event cannot carry a value of ours: every XTest event of any client comes
// from the server's XTEST devices (property "XTEST Device"), and that source is what the
// local-activity tap and the curtain's shield recognise. The constant stays for the status and
// for code that names the mark; the X back-ends match the XTEST source instead.
#pragma once

#include <cstdint>

namespace OrbenvaileHelperAPI::HelperIdentity {

// "orbenvai" in ASCII: no other source puts this value anywhere we read.
inline constexpr std::int64_t injectedEventMark = 0x6F7262656E766169;

}  // namespace OrbenvaileHelperAPI::HelperIdentity
