// Offers text copied on this computer to the peers: polls the clipboard's change count once a
// second on the main executor and hands each new text to `send`. Text a peer put on the clipboard
// goes through takeFromPeer, which records its change so it is never sent back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Orbenvaile/platform/Pasteboard.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {

class ClipboardWatch {
public:
    // Texts of 1 MiB or more in UTF-8 are never sent.
    static constexpr std::size_t maxBytes = 1'048'575;
    static constexpr dispatch::Micros interval = 1'000'000;

    using Send = std::function<void(const std::string& text)>;

    // Reads the current count now: what was copied before is not sent.
    ClipboardWatch(platform::Pasteboard& pasteboard, dispatch::Executor& main);

    // Starts watching; a running watch is stopped first, so exactly one runs.
    void start(Send send);
    void stop();
    bool running() const { return timer_.active(); }

    // Puts a peer's text on the clipboard without offering it back.
    void takeFromPeer(const std::string& text);

    std::int64_t lastChange() const { return lastChange_; }

private:
    void cycle();

    platform::Pasteboard& pasteboard_;
    dispatch::Executor& main_;
    std::int64_t lastChange_;
    Send send_;
    dispatch::Timer timer_;
};

}  // namespace Orbenvaile
