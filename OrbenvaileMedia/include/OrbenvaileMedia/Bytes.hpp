// Byte strings of the media module.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace OrbenvaileMedia {

using Data = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace OrbenvaileMedia
