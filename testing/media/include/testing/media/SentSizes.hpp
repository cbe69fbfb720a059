// The sizes of the pictures a running capture sends, as its frame callback sees them, and what a
// test judges of them around a change of the display's mode.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrbenvaileMedia/VideoCodec.hpp"

namespace OrbenvaileMediaTesting {

class SentSizes {
public:
    // From the capture's frame callback, on its thread.
    void add(OrbenvaileMedia::VideoSize size);
    std::size_t count() const;
    // Waits until `count` pictures of `size` have come since the `from`th, calling `nudge` (without
    // the lock) between short waits so that the screen keeps giving pictures; false at `patience`.
    bool waitFor(OrbenvaileMedia::VideoSize size, std::size_t from, std::size_t count,
                 std::chrono::milliseconds patience, const std::function<void()>& nudge);
    std::vector<OrbenvaileMedia::VideoSize> since(std::size_t from) const;
    // The sizes since the `from`th, each with how many pictures in a row had it: " 1024x576 (98)".
    std::string runsSince(std::size_t from) const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<OrbenvaileMedia::VideoSize> sent_;
};

// The pictures sent after a mode change, counted: late ones of the mode before, ones of the new
// size, any other, and new-size ones followed again by an old one.
struct AfterModeChange {
    std::size_t late = 0;
    std::size_t following = 0;
    std::size_t others = 0;
    std::size_t oldAfterNew = 0;
};
AfterModeChange afterModeChange(const std::vector<OrbenvaileMedia::VideoSize>& since,
                                OrbenvaileMedia::VideoSize before, OrbenvaileMedia::VideoSize after);

}  // namespace OrbenvaileMediaTesting
