// An optional flag of a control message counts only when present and true.
#pragma once

#include <optional>

namespace orbenvaile::session {

inline bool yes(const std::optional<bool>& b) { return b.value_or(false); }

}  // namespace orbenvaile::session
