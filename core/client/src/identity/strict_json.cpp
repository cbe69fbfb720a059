#include "identity/strict_json.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace orbenvaile::client::strict_json {

bool read_object(JsonReader& r, const MemberFn& member) {
    if (!r.consume('{') || !r.enter()) return false;
    std::vector<std::string> seen;
    if (!r.consume('}')) {
        for (;;) {
            std::string name;
            if (!r.read_string(name) || !r.consume(':')) return false;
            switch (member(name, r)) {
                case Member::Fail: return false;
                case Member::Skip:
                    if (!r.skip_value()) return false;
                    break;
                case Member::Read:
                    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return false;
                    seen.push_back(std::move(name));
                    break;
            }
            if (r.consume(',')) continue;
            if (r.consume('}')) break;
            return false;
        }
    }
    r.leave();
    return true;
}

bool read_document(std::string_view text, const MemberFn& member) {
    JsonReader r(text);
    if (!read_object(r, member)) return false;
    r.skip_whitespace();
    return r.at_end();
}

bool read_i64(JsonReader& r, std::int64_t& out) {
    wire::json::NumberToken n;
    if (!r.read_number(n) || !n.integer) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (n.negative) {
        if (n.magnitude > kMax + 1) return false;
        out = n.magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n.magnitude);
    } else {
        if (n.magnitude > kMax) return false;
        out = static_cast<std::int64_t>(n.magnitude);
    }
    return true;
}

bool take_null(JsonReader& r) { return r.peek() == 'n' && r.read_null(); }

bool read_optional_string(JsonReader& r, std::optional<std::string>& out) {
    if (take_null(r)) {
        out.reset();
        return true;
    }
    std::string s;
    if (!r.read_string(s)) return false;
    out = std::move(s);
    return true;
}

}  // namespace orbenvaile::client::strict_json
