// One timer of a protocol machine: stopped, or due at an engine time in microseconds. A machine
// keeps one per timer and lists them all in one visitor, which both its `next_deadline()` and its
// `on_timer()` walk, so the two cannot disagree.
#pragma once

#include <cstdint>
#include <optional>

namespace orbenvaile::session {

class Deadline {
public:
    Deadline() = default;
    // A due time kept by someone else (a sender's next tick), read as a deadline.
    static Deadline at_time(std::optional<std::uint64_t> at_us) {
        Deadline d;
        d.at_ = at_us;
        return d;
    }

    void start(std::uint64_t at_us) { at_ = at_us; }
    void stop() { at_.reset(); }
    bool armed() const { return at_.has_value(); }
    bool due(std::uint64_t now_us) const { return at_ && now_us >= *at_; }
    std::optional<std::uint64_t> at() const { return at_; }

private:
    std::optional<std::uint64_t> at_;
};

// The earlier of two optional times; nothing only when neither is set.
inline std::optional<std::uint64_t> earliest(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

}  // namespace orbenvaile::session
