#include "orbenvaile/session/host_checks.hpp"

#include <algorithm>

#include <unicode/utf8.h>

namespace orbenvaile::session {

std::optional<Position> clamp_position(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return Position{std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

std::int64_t clamp_clicks(std::int64_t clicks) { return std::clamp<std::int64_t>(clicks, 1, 3); }

std::optional<double> clamp_scroll_delta(double delta) {
    if (!std::isfinite(delta)) return std::nullopt;
    return std::clamp(delta, -kMaxScrollDelta, kMaxScrollDelta);
}

std::string cut_text_utf16(std::string_view text, std::size_t max_units) {
    std::string out;
    out.reserve(std::min(text.size(), max_units * 4));
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::size_t units = 0;
    std::int32_t i = 0;
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c = 0;
        if (len - i >= 3 && s[i] == 0xED && s[i + 1] >= 0xA0 && s[i + 1] <= 0xBF && s[i + 2] >= 0x80 &&
            s[i + 2] <= 0xBF) {
            // A surrogate written as if it were a character (how a lone one arrives in UTF-8).
            i += 3;
            c = 0xFFFD;
        } else {
            U8_NEXT(s, i, len, c);
        }
        if (c < 0 || U_IS_SURROGATE(c)) c = 0xFFFD;
        const std::size_t need = c > 0xFFFF ? 2 : 1;
        if (units + need > max_units) break;
        units += need;
        if (c == 0xFFFD && !(i - start == 3 && s[start] == 0xEF)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(s + start), static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

double clamp_quiet_below(double fraction) {
    if (!(fraction >= 0.0)) return 0.0;  // NaN reads as 0
    return std::min(fraction, 1.0);
}

std::uint32_t clamp_frame_cap(std::int64_t frames_per_second) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(frames_per_second, 1, 60));
}

bool is_valid_call_uid(std::string_view uid) {
    if (uid.empty() || uid.size() > 128) return false;
    return std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '!' && c <= '~'; });
}

}  // namespace orbenvaile::session
