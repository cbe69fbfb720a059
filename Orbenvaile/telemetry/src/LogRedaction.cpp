#include "Orbenvaile/telemetry/LogRedaction.hpp"

#include <pwd.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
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
    // Account ids, at the lengths the identity service issues them: a subject of the Apple
    // sign-in, one of the Google sign-in, and the 28-character account id (one with a digit, so
    // that a long word stays).
    {R"(\b\d{6}\.[0-9a-f]{32}\.\d{4}\b)", "<id>"},
    {R"((?<![0-9A-Za-z])\d{21}(?![0-9A-Za-z]))", "<id>"},
    {R"((?<![A-Za-z0-9_+=])(?=[A-Za-z]*[0-9])[A-Za-z0-9]{28}(?![A-Za-z0-9_+=]))", "<id>"},
    // Ids of any length where our lines put them: the account's segment of a document path, a
    // field named for an account or person, and the ids made from them.
    {R"((?<![A-Za-z0-9_])(users|relay)/(?!<)[^/\s"'<>?#]+)", "$1/<id>"},
    {R"((?i)\b(uid|account_?uid|person_?id|user_?id|local_?id|member_?id)(["']?\s*[:=]\s*["']?)(?!<)[^\s"',;)}\]]+)",
     "$1$2<id>"},
    {R"(\b(call-link|call-share|uid)-(?!<)[A-Za-z0-9._-]*[A-Za-z0-9])", "$1-<id>"},
    {R"(\b([Aa]ccount) (?!<)[^\s()<>]+(?= \())", "$1 <id>"},
    {R"([A-Za-z0-9_+=]{32,})", "<id>"},
};

constexpr std::size_t kBeforeGenericId = std::size(kRules) - 1;

// "viewer <id>", "viewing <id>" and "share from <id>" also name sessions by number and carry plain
// words ("viewer audio"): only a token shaped like an id goes.
constexpr const char* kNamedViewer =
    R"(\b(viewer|viewing|share from) ([A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)(?=[\s:,)]|$))";

bool looksLikeID(const icu::UnicodeString& token) {
    bool digits = false, letters = false;
    for (int32_t i = 0; i < token.length(); ++i) {
        const char16_t c = token.charAt(i);
        if (c == u'-' || c == u'_' || c == u'.') return true;
        if (i > 0 && c >= u'A' && c <= u'Z') return true;
        (c >= u'0' && c <= u'9' ? digits : letters) = true;
    }
    return letters ? digits : token.length() >= 10;
}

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

void replaceNamedViewers(icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(kNamedViewer), 0, status);
    if (U_FAILURE(status)) return;
    matcher.reset(text);
    icu::UnicodeString out;
    while (matcher.find(status) && U_SUCCESS(status)) {
        const icu::UnicodeString token = matcher.group(2, status);
        if (U_FAILURE(status)) return;
        if (!looksLikeID(token)) continue;
        matcher.appendReplacement(out, icu::UnicodeString(u"$1 <id>"), status);
        if (U_FAILURE(status)) return;
    }
    if (U_FAILURE(status)) return;
    matcher.appendTail(out);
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

    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (i == kBeforeGenericId) replaceNamedViewers(t);
        replaceAll(t, icu::UnicodeString::fromUTF8(kRules[i].pattern), 0,
                   icu::UnicodeString::fromUTF8(kRules[i].replacement));
    }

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
