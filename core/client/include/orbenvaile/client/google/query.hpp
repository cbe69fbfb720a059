// Splitting the query of the OAuth return address.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbenvaile::client::google {

// The query (without "?" and "#") as (key, value) pairs in order, duplicates kept: split at "&"
// (empty pieces skipped), then at the first "="; both sides percent-decoded ("+" stays "+", a
// stray "%" stays) and read as UTF-8 with each ill-formed part replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// The values of the pairs named exactly `name`, in order.
std::vector<std::string> query_values(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name);

}  // namespace orbenvaile::client::google
