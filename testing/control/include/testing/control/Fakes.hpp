// Fakes of the control service's platform interfaces: each records what it was asked and does
// what the test tells it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/control/CoverWindows.hpp"
#include "Orbenvaile/control/DisplayGeometry.hpp"
#include "Orbenvaile/control/InputPermissions.hpp"
#include "Orbenvaile/control/InputPoster.hpp"
#include "Orbenvaile/control/InputShield.hpp"
#include "Orbenvaile/control/LocalInputMonitor.hpp"
#include "Orbenvaile/control/WindowQuery.hpp"

namespace testing::control {

namespace oc = Orbenvaile::control;

class FakePermissions final : public oc::InputPermissions {
public:
    bool canPostEvents() override { return post; }
    bool requestPostEvents() override {
        ++requests;
        if (grantOnRequest) post = true;
        return post;
    }
    bool canListenEvents() override { return listen; }

    bool post = true;
    bool listen = true;
    bool grantOnRequest = false;
    int requests = 0;
};

class FakeDisplays final : public oc::DisplayGeometry {
public:
    std::optional<OrbenvaileHelperKit::InputGeometry::Rect> bounds(std::uint32_t id) override {
        auto it = displays.find(id);
        if (it == displays.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::uint32_t, OrbenvaileHelperKit::InputGeometry::Rect> displays;
};

// Every posted event as one line of text, so a test compares whole sequences.
class FakePoster final : public oc::InputPoster {
public:
    void mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) override;
    void scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) override;
    void key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) override;
    void text(std::string_view utf8) override;

    std::vector<std::string> posted;
};

class FakeWindows final : public oc::WindowQuery {
public:
    std::optional<std::vector<Window>> onScreenWindows() override {
        ++reads;
        return windows;
    }
    std::optional<std::string> frontmostApp() override { return frontmost; }

    std::optional<std::vector<Window>> windows = std::vector<Window>{};
    std::optional<std::string> frontmost;
    int reads = 0;
};

class FakeLocalInput final : public oc::LocalInputMonitor {
public:
    void setOnActivity(std::function<void()> f) override { onActivity = std::move(f); }
    bool start() override {
        if (isRunning) return true;
        if (refuse) return false;
        ++starts;
        isRunning = true;
        return true;
    }
    void stop() override { isRunning = false; }
    bool running() const override { return isRunning; }
    // Input made at the computer: reported only while running, as the real tap does.
    void use() {
        if (isRunning && onActivity) onActivity();
    }

    std::function<void()> onActivity;
    bool isRunning = false;
    bool refuse = false;
    int starts = 0;
};

class FakeShield final : public oc::InputShield {
public:
    bool raise(Handlers h) override {
        if (refuse || never) return false;
        ++raises;
        handlers = std::move(h);
        up = true;
        return true;
    }
    void lower() override {
        up = false;
        handlers = {};
    }
    std::optional<std::string> unavailable() const override { return never; }
    // A key typed at the computer, as the shield's thread hands it over.
    void type(std::int64_t code, const std::string& characters) {
        if (up && handlers.keyTyped) handlers.keyTyped(code, characters);
    }
    void modifiers(bool option, bool capsLock) {
        if (up && handlers.modifiersChanged) handlers.modifiersChanged(option, capsLock);
    }
    // The shield stops by itself, as when the display drops its connection.
    void end() {
        if (up && handlers.ended) handlers.ended();
    }

    Handlers handlers;
    bool up = false;
    bool refuse = false;
    std::optional<std::string> never;  // a session that can never shut input out, and why
    int raises = 0;
};

class FakeCovers final : public oc::CoverWindows {
public:
    std::vector<std::uint32_t> cover() override;
    void uncover() override { shown.clear(); }
    void watchScreens(std::function<void()> f) override { onChange = std::move(f); }
    void stopWatching() override { onChange = nullptr; }
    void setContent(std::function<oc::CoverPicture(int, int)> f) override { content = std::move(f); }
    // Each cover shown asks for its picture, as the real covers do.
    void redraw() override;
    // The monitors change while watched.
    void setMonitors(int count) {
        monitors = count;
        if (onChange) onChange();
    }

    int monitors = 1;
    std::vector<std::uint32_t> shown;
    std::function<void()> onChange;
    std::uint32_t nextID = 0x400001;
    std::function<oc::CoverPicture(int, int)> content;
    // Pictures asked for, and the last one of each cover.
    int draws = 0;
    std::vector<oc::CoverPicture> pictures;
    static constexpr int width = 1920, height = 1080;
};

}  // namespace testing::control
