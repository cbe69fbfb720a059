#include "orbenvaile/session/host_crowd.hpp"

#include <vector>

namespace orbenvaile::session {

std::optional<std::uint64_t> pick_crowd_drop(std::span<const CrowdCandidate> candidates, std::uint64_t now_us) {
    std::optional<std::uint64_t> best;
    int best_rank = 0;
    std::size_t best_crowd = 0;
    for (const auto& c : candidates) {
        if (!c.exists) continue;
        int rank = 1;
        if (c.failing) {
            rank = 0;
        } else if (c.verifying) {
            continue;
        } else if (c.hello_at_us) {
            const std::uint64_t age = now_us > *c.hello_at_us ? now_us - *c.hello_at_us : 0;
            if (age < kFreshHelloUs) continue;
            rank = 2;
        }
        std::size_t crowd = 0;
        for (const auto& other : candidates)
            if (other.exists && other.group == c.group) ++crowd;
        if (!best || rank < best_rank || (rank == best_rank && crowd > best_crowd)) {
            best = c.id;
            best_rank = rank;
            best_crowd = crowd;
        }
    }
    return best;
}

CrowdDecision decide_crowd(std::span<const CrowdCandidate> unauthenticated, const std::string& address,
                           const std::string& group, std::uint64_t now_us) {
    std::vector<CrowdCandidate> same;
    for (const auto& c : unauthenticated)
        if (c.exists && c.group == group) same.push_back(c);
    CrowdDecision d;
    if (same.size() > kMaxUnauthenticatedPerGroup) {
        const std::string n = std::to_string(same.size());
        if (const auto picked = pick_crowd_drop(same, now_us)) {
            d.kind = CrowdDecision::Kind::AdmitAfterDrop;
            d.drop = picked;
            d.log_key = "crowded by " + address;
            d.log_line = address + " had " + n + " control connections that had not authenticated: one not proving itself was dropped";
        } else {
            d.kind = CrowdDecision::Kind::Refuse;
            d.log_key = "full by " + address;
            d.log_line = address + " had " + n + " control connections proving themselves: a new one was refused";
        }
        return d;
    }
    if (unauthenticated.size() > kMaxUnauthenticated) {
        if (const auto picked = pick_crowd_drop(unauthenticated, now_us)) {
            d.kind = CrowdDecision::Kind::AdmitAfterDrop;
            d.drop = picked;
            d.log_key = "crowded " + address;
            d.log_line = "8 control connections had not authenticated when " + address + " connected: one not proving itself was dropped";
        } else {
            d.kind = CrowdDecision::Kind::Refuse;
            d.log_key = "full " + address;
            d.log_line = "8 control connections were proving themselves when " + address + " connected: it was refused";
        }
    }
    return d;
}

}  // namespace orbenvaile::session
