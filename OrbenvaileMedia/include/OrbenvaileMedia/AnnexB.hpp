// The two framings of H.264 and HEVC NAL units: the Annex B byte stream (units behind start
// codes), which every encoded frame uses on the wire, and the length-prefixed layout of the codec
// back-ends (each unit behind its big-endian length). A NAL unit here always holds its header and
// never a start code or a length. All functions are pure and thread-safe.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/Bytes.hpp"

namespace OrbenvaileMedia::AnnexB {

// The only start code written; 3- and 4-byte start codes are both read.
inline constexpr std::array<std::uint8_t, 4> startCode{0, 0, 0, 1};

// The units of an Annex B stream, in order. Bytes before the first start code are ignored; zero
// bytes trailing a unit before the next start code are dropped (the last unit keeps them); empty
// or all-zero units are dropped. Emulation-prevention bytes stay. Never fails.
std::vector<Data> split(ByteView bytes);

// Each unit behind a 4-byte start code; an empty unit still gets its start code.
Data join(const std::vector<Data>& units);

// The units of a length-prefixed buffer with `lengthSize`-byte lengths (1 to 4); none when a
// length field or a unit runs past the end (no partial list), or for another length size.
std::optional<std::vector<Data>> unitsFromLengthPrefixed(ByteView bytes, int lengthSize);

// Each unit behind its 4-byte big-endian length. Throws std::length_error for a unit of 2^32
// bytes or more.
Data lengthPrefixed(const std::vector<Data>& units);

// join of unitsFromLengthPrefixed, or none when that is none.
std::optional<Data> fromLengthPrefixed(ByteView bytes, int lengthSize);

// lengthPrefixed of split.
Data toLengthPrefixed(ByteView bytes);
// The same into `out`, replacing what it held and reusing its room.
void toLengthPrefixed(ByteView bytes, Data& out);

}  // namespace OrbenvaileMedia::AnnexB
