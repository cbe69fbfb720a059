#include "OrbenvaileMedia/PathKind.hpp"

namespace OrbenvaileMedia {

std::string_view rawValue(PathKind kind) {
    switch (kind) {
        case PathKind::direct: return "direct";
        case PathKind::udpRelay: return "udpRelay";
        case PathKind::webTransport: return "webTransport";
        case PathKind::tcpTunnel: return "tcpTunnel";
    }
    return "direct";
}

std::optional<PathKind> pathKindFromRaw(std::string_view raw) {
    for (auto k : {PathKind::direct, PathKind::udpRelay, PathKind::webTransport, PathKind::tcpTunnel})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

int audioTargetDepthMs(PathKind kind) { return kind == PathKind::tcpTunnel ? 120 : 60; }

}  // namespace OrbenvaileMedia
