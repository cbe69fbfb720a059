// What every cover window of the curtain shows, on the main executor. A write of the value already
// held neither stores nor tells the observers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileHelperAPI/HelperStatus.hpp"

namespace Orbenvaile {

class CurtainModel {
public:
    using WallDate = OrbenvaileHelperAPI::WallDate;

    std::size_t typed() const { return typed_; }
    bool checking() const { return checking_; }
    const std::string& note() const { return note_; }
    // The typed text itself, only while Option is held.
    const std::string& shown() const { return shown_; }
    bool capsLock() const { return capsLock_; }
    const std::optional<WallDate>& promptSince() const { return promptSince_; }

    void setTyped(std::size_t v) { set(typed_, v); }
    void setChecking(bool v) { set(checking_, v); }
    void setNote(std::string v) { set(note_, std::move(v)); }
    void setShown(std::string v) { set(shown_, std::move(v)); }
    void setCapsLock(bool v) { set(capsLock_, v); }
    void setPromptSince(std::optional<WallDate> v) { set(promptSince_, v); }

    // Called after each change that stores something.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    template <class T, class V>
    void set(T& field, V&& value) {
        if (field == value) return;
        field = std::forward<V>(value);
        for (auto& o : observers_) o();
    }

    std::size_t typed_ = 0;
    bool checking_ = false;
    std::string note_;
    std::string shown_;
    bool capsLock_ = false;
    std::optional<WallDate> promptSince_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace Orbenvaile
