// The kind of network path a viewing session runs on; a viewer's audio depth follows it.
#pragma once

#include <string_view>

namespace OrbenvaileMedia {

enum class PathKind { direct, udpRelay, webTransport, tcpTunnel };

constexpr std::string_view pathKindName(PathKind kind) {
    switch (kind) {
        case PathKind::direct:
            return "direct";
        case PathKind::udpRelay:
            return "udpRelay";
        case PathKind::webTransport:
            return "webTransport";
        case PathKind::tcpTunnel:
            return "tcpTunnel";
    }
    return "direct";
}

}  // namespace OrbenvaileMedia
