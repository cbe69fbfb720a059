// The rate figures the frame decisions and the statistics share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "orbenvaile/session/transport_types.hpp"

namespace orbenvaile::session {

// A rate in bits per second as a whole number: negative (or not a number) gives 0, beyond the
// range gives the largest value.
inline std::uint64_t saturating_u64(double x) {
    if (!(x > 0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// The encoder's bitrate: the estimate raised to the floor, then lowered to the ceiling.
inline std::uint64_t encoder_bitrate(const RateControl& rate) {
    return std::min(std::max(saturating_u64(rate.state.rate_estimate), rate.state.bitrate_floor),
                    rate.settings.bitrate_ceiling);
}

// The frame rate, lowered to the viewer's cap when it set a lower one.
inline std::uint32_t capped_frame_rate(std::uint32_t frame_rate, std::optional<std::uint32_t> cap) {
    return cap && *cap < frame_rate ? *cap : frame_rate;
}

}  // namespace orbenvaile::session
