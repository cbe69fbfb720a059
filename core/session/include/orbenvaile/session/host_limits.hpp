// The host's per-address memories: the hello rate limit, the hold on refused guests and the
// growing waits after wrong own-devices passwords. Time is the engine's microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

namespace orbenvaile::session {

// Token bucket per address group: 8 hellos at once, then one per second, counted in
// millionths of a hello. When the table is full the least recently used group is evicted,
// so a crowd of addresses can never switch the limit off.
class HelloLimiter {
public:
    static constexpr std::uint64_t kCapacity = 8'000'000;
    static constexpr std::uint64_t kCost = 1'000'000;
    static constexpr std::size_t kMaxEntries = 1024;

    // Charges one hello to the key; false when the key has said hello too often.
    bool allow(const std::string& key, std::uint64_t now_us);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t tokens = kCapacity;
        std::uint64_t last_us = 0;
        std::list<std::string>::iterator order;
    };
    bool full_at(const Entry& e, std::uint64_t now_us) const;

    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // least recently used first
};

// Address groups whose guest was refused, held for 60 s.
class RefusedGuests {
public:
    static constexpr std::uint64_t kHoldUs = 60'000'000;

    bool contains(const std::string& key, std::uint64_t now_us) const;
    void insert(const std::string& key, std::uint64_t now_us);
    std::size_t size() const { return until_.size(); }

private:
    std::map<std::string, std::uint64_t> until_;
};

// Waits after wrong passwords that double from `base` up to `max`; an entry is forgotten at
// the next failure noted once `forget_after` has passed since its wait ended.
class PasswordPenalties {
public:
    PasswordPenalties(std::uint64_t base_us, std::uint64_t max_us, std::uint64_t forget_after_us)
        : base_us_(base_us), max_us_(max_us), forget_after_us_(forget_after_us) {}

    struct Wait {
        bool penalised = false;
        std::uint64_t remaining_us = 0;
    };
    Wait wait(const std::string& key, std::uint64_t now_us) const;
    void note_failure(const std::string& key, std::uint64_t now_us);
    void forget(const std::string& key) { entries_.erase(key); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t until_us = 0;
        std::uint32_t failures = 0;
    };
    std::uint64_t base_us_;
    std::uint64_t max_us_;
    std::uint64_t forget_after_us_;
    std::map<std::string, Entry> entries_;
};

// The key under which the all-addresses table counts.
inline constexpr const char* kAnyAddress = "any address";

// The two tables for a given first wait (password_retry_us): per address group from it,
// all addresses from an eighth of it; both up to 60 s, forgotten after 600 s.
PasswordPenalties per_address_penalties(std::uint64_t password_retry_us);
PasswordPenalties all_address_penalties(std::uint64_t password_retry_us);

// A wait told to a person: whole seconds, rounded up.
std::uint64_t whole_seconds_up(std::uint64_t us);

}  // namespace orbenvaile::session
