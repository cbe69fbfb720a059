#include "orbenvaile/session/host_limits.hpp"

#include <algorithm>
#include <limits>

namespace orbenvaile::session {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

bool HelloLimiter::full_at(const Entry& e, std::uint64_t now_us) const {
    const std::uint64_t elapsed = now_us > e.last_us ? now_us - e.last_us : 0;
    return saturating_add(e.tokens, elapsed) >= kCapacity;
}

bool HelloLimiter::allow(const std::string& key, std::uint64_t now_us) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (entries_.size() >= kMaxEntries) {
            for (auto e = entries_.begin(); e != entries_.end();) {
                if (full_at(e->second, now_us)) {
                    order_.erase(e->second.order);
                    e = entries_.erase(e);
                } else {
                    ++e;
                }
            }
        }
        if (entries_.size() >= kMaxEntries) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(key);
        Entry fresh;
        fresh.order = std::prev(order_.end());
        it = entries_.emplace(key, fresh).first;
    } else {
        order_.splice(order_.end(), order_, it->second.order);
    }
    Entry& e = it->second;
    const std::uint64_t elapsed = now_us > e.last_us ? now_us - e.last_us : 0;
    e.tokens = std::min(kCapacity, saturating_add(e.tokens, elapsed));
    e.last_us = std::max(e.last_us, now_us);
    if (e.tokens < kCost) return false;
    e.tokens -= kCost;
    return true;
}

bool RefusedGuests::contains(const std::string& key, std::uint64_t now_us) const {
    const auto it = until_.find(key);
    return it != until_.end() && now_us < it->second;
}

void RefusedGuests::insert(const std::string& key, std::uint64_t now_us) {
    std::erase_if(until_, [&](const auto& entry) { return now_us >= entry.second; });
    until_[key] = saturating_add(now_us, kHoldUs);
}

PasswordPenalties::Wait PasswordPenalties::wait(const std::string& key, std::uint64_t now_us) const {
    const auto it = entries_.find(key);
    if (it == entries_.end() || now_us >= it->second.until_us) return {};
    return {true, it->second.until_us - now_us};
}

void PasswordPenalties::note_failure(const std::string& key, std::uint64_t now_us) {
    std::erase_if(entries_, [&](const auto& entry) {
        return now_us >= saturating_add(entry.second.until_us, forget_after_us_);
    });
    Entry& e = entries_[key];
    if (e.failures < std::numeric_limits<std::uint32_t>::max()) ++e.failures;
    std::uint64_t wait = max_us_;
    if (e.failures <= 30) {
        const std::uint64_t shifted = base_us_ << (e.failures - 1);
        // A base so large that the shift overflows is past the maximum anyway.
        if ((shifted >> (e.failures - 1)) == base_us_) wait = std::min(shifted, max_us_);
    }
    e.until_us = saturating_add(now_us, wait);
}

PasswordPenalties per_address_penalties(std::uint64_t password_retry_us) {
    return PasswordPenalties(password_retry_us, 60'000'000, 600'000'000);
}

PasswordPenalties all_address_penalties(std::uint64_t password_retry_us) {
    return PasswordPenalties(password_retry_us / 8, 60'000'000, 600'000'000);
}

std::uint64_t whole_seconds_up(std::uint64_t us) {
    return us / 1'000'000 + (us % 1'000'000 != 0 ? 1 : 0);
}

}  // namespace orbenvaile::session
