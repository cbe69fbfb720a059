#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <vector>

#include "KTWelkorLite/Feedback.hpp"

namespace KTWelkorLite {

namespace {

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

// E-mail addresses go last: an address inside a URL would otherwise split the URL at the blank
// of its replacement and leave the rest of the URL (its query with any tokens) in clear.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> list = [] {
        const std::pair<const char*, const char*> texts[] = {
            {"(?i)\\bBearer\\s+[A-Za-z0-9._~+/=-]+", "Bearer [REDACTED]"},
            {"(?i)\\b(api[_-]?key|token|authorization)\\s*[:=]\\s*\\S+", "$1=[REDACTED]"},
            {"(?i)https?://\\S+", "[URL REDACTED]"},
            {"(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b", "[EMAIL REDACTED]"},
        };
        std::vector<Rule> out;
        for (const auto& [pattern, replacement] : texts) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parse{};
            std::unique_ptr<icu::RegexPattern> compiled(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse, status));
            if (U_FAILURE(status)) std::abort();  // the patterns are fixed: a failure is a build fault
            out.push_back({std::move(compiled), icu::UnicodeString::fromUTF8(replacement)});
        }
        return out;
    }();
    return list;
}

// Drops controls and format characters but tab, line feed and carriage return; a broken UTF-8
// sequence becomes U+FFFD.
icu::UnicodeString filtered(std::string_view text) {
    icu::UnicodeString out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (c == '\t' || c == '\n' || c == '\r') {
            out.append(c);
            continue;
        }
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
        out.append(c);
    }
    return out;
}

bool blank(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The e-mail rule, looked for only in the blank-delimited words that hold an "@": an address
// holds one and no blank, so it lies inside such a word; the word's neighbours still count for
// its boundaries. The same result as the rule over the whole text, without trying every offset.
icu::UnicodeString replaceAddresses(const icu::UnicodeString& text, const Rule& rule) {
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(text, status));
    if (U_FAILURE(status)) return text;
    matcher->useTransparentBounds(true);
    const int32_t length = text.length();
    int32_t copied = 0;
    int32_t from = 0;
    for (int32_t at = text.indexOf(u'@', from); at >= 0; at = text.indexOf(u'@', from)) {
        int32_t start = at;
        while (start > 0 && !blank(text.charAt(start - 1))) --start;
        int32_t end = at;
        while (end < length && !blank(text.charAt(end))) ++end;
        matcher->region(start, end, status);
        while (U_SUCCESS(status) && matcher->find()) {
            out.append(text, copied, matcher->start(status) - copied);
            out.append(rule.replacement);
            copied = matcher->end(status);
        }
        from = end;
    }
    if (copied == 0) return text;
    out.append(text, copied, length - copied);
    return out;
}

}  // namespace

std::string WelkorDiagnosticSanitizer::sanitize(std::string_view text) {
    if (text.empty()) return {};
    icu::UnicodeString current = filtered(text);
    const auto& list = rules();
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(list[i].pattern->matcher(current, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString next = matcher->replaceAll(list[i].replacement, status);
        if (U_SUCCESS(status)) current = std::move(next);
    }
    current = replaceAddresses(current, list.back());
    std::string out;
    current.toUTF8String(out);
    if (out.size() <= kCapBytes) return out;
    out.resize(kKeptBytes);
    // An incomplete sequence at the cut becomes one U+FFFD.
    std::size_t start = out.size();
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80 && out.size() - start < 3) --start;
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(out[start - 1]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::size_t have = out.size() - (start - 1);
        if (need > 1 && have < need) {
            out.resize(start - 1);
            out += "\xEF\xBF\xBD";
        }
    }
    out += "\n[TRUNCATED BY WELKORLITE]";
    return out;
}

}  // namespace KTWelkorLite
