// Small helpers the callers of http::send share.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::client {

namespace http {

// A reason from a non-success answer: the top-level JSON member "error" when it is a text,
// else "HTTP " and the status.
std::string read_error_body(std::uint16_t status, ByteView body);

// application/x-www-form-urlencoded: pairs stably sorted by key bytes, every byte but
// A-Z a-z 0-9 - . _ ~ written as %XX (a space is %20), joined with "&".
std::string form_encode(std::vector<std::pair<std::string, std::string>> pairs);

// ASCII letters compared without regard to case, every other byte exactly (header names, directives).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Percent-encodes every byte except A-Z a-z 0-9 and the bytes of `keep`, with upper-case hex.
std::string percent_encode(std::string_view text, std::string_view keep = "-._~");

}  // namespace http

// The wall clock in milliseconds since the Unix epoch; 0 for a clock set before it.
std::int64_t now_ms();
// The same for a given time: whole milliseconds, rounded down.
std::int64_t epoch_ms(std::chrono::system_clock::time_point at);

}  // namespace orbenvaile::client
