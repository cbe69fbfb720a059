// The crowd limits on control connections that have not proved themselves yet: at most 4 from
// one address group and 8 in all; when a newcomer would pass a limit the least deserving
// waiting connection is dropped instead, when there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orbenvaile::session {

// One waiting connection as the crowd rule sees it, in accept order.
struct CrowdCandidate {
    std::uint64_t id = 0;
    bool exists = true;      // a listed connection may have vanished meanwhile
    bool failing = false;    // already refused or broken
    bool verifying = false;  // an account proof is out for checking: never picked
    std::optional<std::uint64_t> hello_at_us;
    std::string group;
};

inline constexpr std::size_t kMaxUnauthenticatedPerGroup = 3;
inline constexpr std::size_t kMaxUnauthenticated = 7;
inline constexpr std::uint64_t kFreshHelloUs = 3'000'000;

// The candidate to drop: a failing one first, then one that never said hello, then one whose
// hello is at least 3 s old; at equal rank the larger group crowd, then the earlier one.
std::optional<std::uint64_t> pick_crowd_drop(std::span<const CrowdCandidate> candidates, std::uint64_t now_us);

struct CrowdDecision {
    enum class Kind { Admit, AdmitAfterDrop, Refuse };
    Kind kind = Kind::Admit;
    std::optional<std::uint64_t> drop;
    std::string log_key;   // said once per key
    std::string log_line;
};

// The same-group rule first; the total rule only when the group rule did not apply.
CrowdDecision decide_crowd(std::span<const CrowdCandidate> unauthenticated, const std::string& address,
                           const std::string& group, std::uint64_t now_us);

}  // namespace orbenvaile::session
