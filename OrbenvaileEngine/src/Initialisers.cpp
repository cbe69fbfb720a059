// The short initialisers of the options records.
#include "OrbenvaileEngine/Records.hpp"

namespace OrbenvaileEngine {

HostOptions HostOptions::init(std::string controlAddress, std::string udpAddress) {
    return HostOptions{
        .controlAddress = std::move(controlAddress),
        .udpAddress = std::move(udpAddress),
        .maxViewers = 3,
        .canPrompt = true,
        .downloadFolder = std::nullopt,
        .relays = {},
        .followsViewerRelay = false,
        .rendezvous = std::nullopt,
        .build = std::nullopt,
        .sendsLoad = false,
        .audio = true,
        .camera = false,
        .callsOnly = false,
    };
}

ViewerOptions ViewerOptions::init(std::string host, std::uint16_t controlPort, Data trustedHostKey,
                                  ViewerCredential credential, std::int64_t width, std::int64_t height) {
    return ViewerOptions{
        .protocol = ProtocolVersion::ov1,
        .host = std::move(host),
        .controlPort = controlPort,
        .trustedHostKey = std::move(trustedHostKey),
        .credential = std::move(credential),
        .width = width,
        .height = height,
        .display = std::nullopt,
        .audio = false,
        .clipboard = false,
        .files = false,
        .controlStatus = false,
        .call = false,
        .draw = false,
        .adaptiveRate = false,
        .pausesVideo = false,
        .relay = std::nullopt,
        .fallback = std::nullopt,
        .build = std::nullopt,
        .decoders = {"hevc", "h264"},
        .maxDatagramSize = std::nullopt,
        .joinCall = false,
        .camera = false,
        .wantsCursor = std::nullopt,
    };
}

}  // namespace OrbenvaileEngine
