#include "testing/media/SentSizes.hpp"

#include <algorithm>

namespace OrbenvaileMediaTesting {

using OrbenvaileMedia::VideoSize;

void SentSizes::add(VideoSize size) {
    {
        std::lock_guard g(m_);
        sent_.push_back(size);
    }
    cv_.notify_all();
}

std::size_t SentSizes::count() const {
    std::lock_guard g(m_);
    return sent_.size();
}

bool SentSizes::waitFor(VideoSize size, std::size_t from, std::size_t count, std::chrono::milliseconds patience,
                        const std::function<void()>& nudge) {
    const auto until = std::chrono::steady_clock::now() + patience;
    std::unique_lock lock(m_);
    const auto enough = [&] {
        if (from >= sent_.size()) return count == 0;
        return static_cast<std::size_t>(std::count(sent_.begin() + static_cast<std::ptrdiff_t>(from), sent_.end(),
                                                   size)) >= count;
    };
    while (!enough() && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        if (nudge) nudge();
        lock.lock();
        cv_.wait_for(lock, std::chrono::milliseconds(120), enough);
    }
    return enough();
}

std::vector<VideoSize> SentSizes::since(std::size_t from) const {
    std::lock_guard g(m_);
    if (from >= sent_.size()) return {};
    return {sent_.begin() + static_cast<std::ptrdiff_t>(from), sent_.end()};
}

std::string SentSizes::runsSince(std::size_t from) const {
    const auto sizes = since(from);
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::size_t run = 1;
        while (i + 1 < sizes.size() && sizes[i + 1] == sizes[i]) ++run, ++i;
        text += " " + std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height) + " (" +
                std::to_string(run) + ")";
    }
    return text;
}

AfterModeChange afterModeChange(const std::vector<VideoSize>& since, VideoSize before, VideoSize after) {
    AfterModeChange counted;
    std::size_t firstNew = 0;
    while (firstNew < since.size() && since[firstNew] == before) ++firstNew;
    counted.late = firstNew;
    for (std::size_t i = firstNew; i < since.size(); ++i) {
        if (since[i] == after) {
            ++counted.following;
        } else if (since[i] == before) {
            ++counted.oldAfterNew;
        } else {
            ++counted.others;
        }
    }
    return counted;
}

}  // namespace OrbenvaileMediaTesting
