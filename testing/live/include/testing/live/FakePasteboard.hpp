// A clipboard in memory: tests copy text or other things "from another application" on it.
#pragma once

#include "Orbenvaile/platform/Pasteboard.hpp"

namespace OrbenvaileLiveTesting {

class FakePasteboard final : public Orbenvaile::platform::Pasteboard {
public:
    std::int64_t changeCount() const override { return count_; }
    std::optional<std::string> text() const override {
        ++textReads;
        return text_;
    }
    std::int64_t setText(const std::string& text) override {
        text_ = text;
        return ++count_;
    }

    // Another application copies text, or something without text (an image, a file).
    void copy(std::string text) {
        text_ = std::move(text);
        ++count_;
    }
    void copyWithoutText() {
        text_.reset();
        ++count_;
    }

    mutable int textReads = 0;

private:
    std::int64_t count_ = 7;
    std::optional<std::string> text_;
};

}  // namespace OrbenvaileLiveTesting
