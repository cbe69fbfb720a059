// Conversions of service numbers into the core's signed 64-bit milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orbenvaile::client {

// A double cut toward zero into the signed 64-bit range: past the ends it holds there, NaN is 0.
std::int64_t saturating_i64(double value);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);
// Division rounded toward negative infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// An optional single sign, then one or more ASCII digits and nothing else, within range.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

// A decimal number written as text: an optional sign, digits with an optional fraction, an
// optional exponent, and nothing else. Values past the double range read as infinities.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace orbenvaile::client
