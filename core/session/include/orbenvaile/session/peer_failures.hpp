// The sentences that end or refuse a session between two peers. The side that says one and the
// sides that read one (the viewer's close kinds, the call machine's end reasons) take it from
// here, so a reworded sentence cannot leave a reader behind. Where the two protocols word a
// sentence differently, both are listed: v3 first, then ov/1.
#pragma once

namespace orbenvaile::session::peer_failure {

// Said by a host to a viewer or caller.
inline constexpr char kDeclined[] = "the person at the host said no";
inline constexpr char kNoAnswer[] = "nobody at the host answered";
inline constexpr char kNotTakingCalls[] = "they are not taking calls right now";
// A person rung into a running call who took the ring but could not reach that call.
inline constexpr char kCouldNotConnect[] = "they could not connect to the call";
inline constexpr char kHostStopped[] = "host stopped";
inline constexpr char kWrongPassword[] = "wrong Quorel password";
inline constexpr char kWrongOwnDevicesPassword[] = "wrong own-devices password";
inline constexpr char kPasswordNeeded[] = "this Mac's Quorel password is needed";
inline constexpr char kOwnDevicesPasswordNeeded[] = "this Mac's own-devices password is needed";
inline constexpr char kNoPassword[] = "choose a Quorel password at that Mac first: it takes no new device without one";
inline constexpr char kNoOwnDevicesPassword[] =
    "choose an own-devices password at that Mac first: it takes no new device without one";
inline constexpr char kViewerSilent[] = "viewer went silent";
inline constexpr char kVideoPathDown[] = "the video path did not come up";
// Beginnings: the host adds the wait in seconds and " s".
inline constexpr char kPasswordsLocked[] = "too many wrong Quorel passwords; try again in ";
inline constexpr char kOwnDevicesPasswordsLocked[] = "too many wrong own-devices passwords; try again in ";

// Said by a viewer's own side of the connection.
inline constexpr char kHostUnverified[] = "the host identity could not be verified";
inline constexpr char kPeerClosed[] = "the other side closed the connection";
inline constexpr char kRelaySilent[] = "the relay server does not answer";
inline constexpr char kRelayClosed[] = "the relay server closed the connection";
inline constexpr char kRelayUnknownHost[] =
    "the relay server does not know this Mac: it is not sharing, or not reachable that way";
// Beginnings: a space and the cause follow.
inline constexpr char kCannotReach[] = "cannot reach the other side:";
inline constexpr char kConnectionFailed[] = "connection failed:";
inline constexpr char kConnectionLost[] = "connection lost:";

}  // namespace orbenvaile::session::peer_failure
