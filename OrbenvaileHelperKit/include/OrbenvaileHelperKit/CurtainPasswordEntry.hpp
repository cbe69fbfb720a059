// The password typed at the curtain. Characters are what the user sees (grapheme clusters), so
// a composed character counts once and Delete takes it whole. Nothing here logs or shows the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace OrbenvaileHelperKit {

class CurtainPasswordEntry {
public:
    static constexpr std::size_t maxLength = 128;
    static constexpr double forgetAfter = 30;
    static constexpr double wrongDelay = 2;

    struct Typing {
        bool operator==(const Typing&) const = default;
    };
    struct Submit {
        std::string password;
        bool operator==(const Submit&) const = default;
    };
    using Outcome = std::variant<Typing, Submit>;

    // `code` is the peer's virtual key code: 36 Return and 76 keypad Enter submit, 51 Delete
    // takes the last character, 53 Escape clears; other keys add their characters (UTF-8)
    // without control characters and the private-use range that arrow and function keys report.
    Outcome key(std::int64_t code, std::string_view characters);
    void forget();

    const std::string& text() const { return text_; }
    // Characters as the user sees them.
    std::size_t count() const;

private:
    std::string text_;
};

// The number of grapheme clusters of a UTF-8 text.
std::size_t graphemeCount(std::string_view text);

}  // namespace OrbenvaileHelperKit
