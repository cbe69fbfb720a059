// The desktop clipboard as the application uses it: a count that moves at every change (by
// anybody), the plain text on it, and writing text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Orbenvaile::platform {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Moves at every change of the clipboard, ours included.
    virtual std::int64_t changeCount() const = 0;
    // The plain text on the clipboard (UTF-8), none when it holds no text.
    virtual std::optional<std::string> text() const = 0;
    // Puts `text` on the clipboard and returns the change count that this write made.
    virtual std::int64_t setText(const std::string& text) = 0;
};

}  // namespace Orbenvaile::platform
