// Small text helpers for what the directory hands the core: single words, trimmed lower-case
// e-mails, cut names and the label of a team member. Lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orbenvaile::client {

namespace directory {

// A team member's entry in a team's "people" map.
struct TeamPerson {
    std::optional<std::string> email;
    std::optional<std::string> name;
    bool operator==(const TeamPerson&) const = default;
};
// uid -> entry, in uid byte order.
using People = std::map<std::string, TeamPerson>;

}  // namespace directory

// The number of characters (lead bytes of UTF-8 sequences).
std::size_t count_chars(std::string_view text);

// Not empty and without any Unicode white-space character.
bool is_single_word(std::string_view text);

// The e-mail, else the name (each even when empty), else "Member " and the uid's first six characters.
std::string member_label(const directory::People& people, std::string_view uid);

// The first 80 characters.
std::string truncate_chars(std::string_view text);

// The full Unicode lower-case mapping (ill-formed UTF-8 becomes U+FFFD).
std::string lower_case(std::string_view text);

// White space trimmed at both ends, then lower-cased: how e-mails are kept.
std::string trim_lower(std::string_view text);
// White space trimmed at both ends.
std::string trim_space(std::string_view text);

// Ids that other accounts' documents hand us become path segments: one segment, never "." or
// "..", no "/", at most 1,500 bytes.
bool is_directory_id(std::string_view text);
// The id of a Mac, phone or device: 64 lower-case hex digits.
bool is_key_id(std::string_view text);

}  // namespace orbenvaile::client
