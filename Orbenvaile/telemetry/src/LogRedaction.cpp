#include "Orbenvaile/telemetry/LogRedaction.hpp"

#include <pwd.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"

namespace Orbenvaile::telemetry {

namespace {

struct Rule {
    const char* pattern;
    const char* replacement;
};

// In order; "$1" and "$2" stand for capture groups. The "/home/" rule keeps other users' names on
// this system from leaking the way the "/Users/" one does elsewhere.
constexpr Rule kRules[] = {
    {R"(/Users/[^/\s]+)", "/Users/<user>"},
    {R"(/home/[^/\s]+)", "/home/<user>"},
    {R"([a-zA-Z][a-zA-Z0-9+.-]*://[^\s"'<>]+)", "<url>"},
    {R"([^\s@<>"'(),;:]+@[^\s@<>"'(),;:]+\.[A-Za-z]{2,})", "<email>"},
    {R"((?i)\b(bearer)\s+[^\s,;]+)", "$1 <redacted>"},
    {R"((?i)\b(token|secret|password|passwd|api[_-]?key|authorization)(\s*[:=]\s*)[^\s,;]+)", "$1$2<redacted>"},
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}(?::\d{1,5})?\b)", "<ip>"},
    {R"((?i)\b(?:[0-9a-f]{1,4}:){5,7}[0-9a-f]{1,4}\b|(?i)(?<![0-9a-z:])(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4})*)?::(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4})*)?(?![0-9a-z:]))",
     "<ip>"},
    {R"([A-Za-z0-9_+=]{32,})", "<id>"},
};

// A pattern that does not compile leaves the text as it is.
void replaceAll(icu::UnicodeString& text, const icu::UnicodeString& pattern, uint32_t flags,
                const icu::UnicodeString& replacement) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(pattern, flags, status);
    if (U_FAILURE(status)) return;
    matcher.reset(text);
    icu::UnicodeString out = matcher.replaceAll(replacement, status);
    if (U_FAILURE(status)) return;
    text = out;
}

icu::UnicodeString trimmed(const icu::UnicodeString& s) {
    int32_t start = 0, end = s.length();
    while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(before))) break;
        end = before;
    }
    return icu::UnicodeString(s, start, end - start);
}

std::size_t graphemes(const icu::UnicodeString& s) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(s.countChar32());
    it->setText(s);
    std::size_t n = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
    return n;
}

std::string firstGecosField(const char* gecos) {
    if (!gecos) return {};
    std::string s(gecos);
    return s.substr(0, s.find(','));
}

}  // namespace

SystemNames SystemNames::current(std::optional<std::string> computerName) {
    SystemNames names;
    names.computerName = std::move(computerName);
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        names.fullName = firstGecosField(found->pw_gecos);
        names.loginName = found->pw_name ? found->pw_name : "";
    }
    return names;
}

std::vector<std::string> knownNames(const SystemNames& system, const AppModel& model) {
    std::vector<std::string> names;
    names.push_back(system.computerName.value_or("This Mac"));
    names.push_back(system.fullName);
    names.push_back(system.loginName);
    const SessionSnapshot& s = model.session.snapshot.get();
    if (s.account) {
        names.push_back(s.account->name);
        names.push_back(s.account->email);
    }
    for (const auto& m : s.members) {
        names.push_back(m.name);
        names.push_back(m.email);
    }
    for (const auto& invite : s.pendingInvites) names.push_back(invite);
    for (const auto& p : model.people.all.get()) {
        names.push_back(p.name);
        if (p.email) names.push_back(*p.email);
        if (p.deviceName) names.push_back(*p.deviceName);
    }
    if (s.team) names.push_back(s.team->name);
    return names;
}

std::string redact(std::string_view text, const std::vector<std::string>& knownNames, std::string_view homeDirectory) {
    icu::UnicodeString t =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));

    const icu::UnicodeString home = icu::UnicodeString::fromUTF8(
        icu::StringPiece(homeDirectory.data(), static_cast<int32_t>(homeDirectory.size())));
    if (home.countChar32() >= 2) t.findAndReplace(home, icu::UnicodeString(u"~"));

    for (const auto& rule : kRules)
        replaceAll(t, icu::UnicodeString::fromUTF8(rule.pattern), 0, icu::UnicodeString::fromUTF8(rule.replacement));

    // Known names: trimmed, at least two characters, no exact duplicates, longest first.
    std::vector<std::pair<std::size_t, icu::UnicodeString>> names;
    std::set<std::string> seen;
    for (const auto& raw : knownNames) {
        icu::UnicodeString name = trimmed(icu::UnicodeString::fromUTF8(raw));
        const std::size_t length = graphemes(name);
        if (length < 2) continue;
        std::string key;
        name.toUTF8String(key);
        if (!seen.insert(key).second) continue;
        names.emplace_back(length, name);
    }
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [length, name] : names)
        replaceAll(t, name, UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE, icu::UnicodeString(u"<name>"));

    std::string out;
    t.toUTF8String(out);
    return out;
}

std::string validUTF8(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
    return out;
}

std::string tail(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::string part = validUTF8(text.substr(text.size() - maxBytes));
    // A line feed right after a carriage return is part of one line break and does not count.
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '\n') continue;
        if (i > 0 && part[i - 1] == '\r') continue;
        return part.substr(i + 1);
    }
    return part;
}

}  // namespace Orbenvaile::telemetry
