// Runs the clipboard-owner helper (another X client holding CLIPBOARD) on a display.
#pragma once

#include <string>
#include <sys/types.h>

namespace OrbenvaileLiveTesting {

class ClipboardOwner {
public:
    // Starts `program` on `display` with `text` and waits up to 10 s for it to own the clipboard;
    // ok() tells whether it did.
    ClipboardOwner(const std::string& program, const std::string& display, const std::string& text);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;
    bool ok() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace OrbenvaileLiveTesting
