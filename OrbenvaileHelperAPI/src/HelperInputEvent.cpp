#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "OrbenvaileHelperAPI/InputModifiers.hpp"

namespace OrbenvaileHelperAPI {
namespace {

double unit(double v) { return std::clamp(v, 0.0, 1.0); }

double delta(double v) { return std::clamp(v, -HelperInputEvent::maxScrollDelta, HelperInputEvent::maxScrollDelta); }

// At most maxTextLength UTF-16 units of the text, whole code points only, bad UTF-8 as U+FFFD.
std::string cutText(const std::string& text) {
    std::string out;
    out.reserve(std::min<std::size_t>(text.size(), 4 * HelperInputEvent::maxTextLength));
    std::int64_t units = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        units += U16_LENGTH(c);
        if (units > HelperInputEvent::maxTextLength) break;
        std::uint8_t buf[4];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, c);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::int32_t HelperInputEvent::Scroll::wheelPixels(double distance) {
    if (std::isnan(distance)) return 0;
    return static_cast<std::int32_t>(std::round(delta(distance)));
}

std::optional<HelperInputEvent> HelperInputEvent::sanitized() const {
    if (const auto* p = pointer()) {
        if (!std::isfinite(p->x) || !std::isfinite(p->y)) return std::nullopt;
        Pointer out = *p;
        out.x = unit(p->x);
        out.y = unit(p->y);
        out.clicks = std::clamp<std::int64_t>(p->clicks, 1, maxClicks);
        out.modifiers = p->modifiers & InputModifiers::all;
        return HelperInputEvent(out);
    }
    if (const auto* s = scroll()) {
        if (!std::isfinite(s->x) || !std::isfinite(s->y) || !std::isfinite(s->deltaX) || !std::isfinite(s->deltaY))
            return std::nullopt;
        Scroll out = *s;
        out.x = unit(s->x);
        out.y = unit(s->y);
        out.deltaX = delta(s->deltaX);
        out.deltaY = delta(s->deltaY);
        out.modifiers = s->modifiers & InputModifiers::all;
        return HelperInputEvent(out);
    }
    if (const auto* k = key()) {
        Key out = *k;
        out.modifiers = k->modifiers & InputModifiers::all;
        return HelperInputEvent(out);
    }
    return HelperInputEvent::text(cutText(textValue()->text));
}

}  // namespace OrbenvaileHelperAPI
