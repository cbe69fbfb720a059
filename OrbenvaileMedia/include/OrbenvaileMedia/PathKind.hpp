// The kind of network path a viewing session runs on.
#pragma once

#include <optional>
#include <string_view>

namespace OrbenvaileMedia {

enum class PathKind { direct, udpRelay, webTransport, tcpTunnel };

// "direct", "udpRelay", "webTransport", "tcpTunnel"; any other text gives none.
std::string_view rawValue(PathKind kind);
std::optional<PathKind> pathKindFromRaw(std::string_view raw);

// The audio target depth for a path: 120 ms through a TCP tunnel, 60 ms otherwise.
int audioTargetDepthMs(PathKind kind);

}  // namespace OrbenvaileMedia
