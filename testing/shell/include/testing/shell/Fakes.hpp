// Fakes of what the shell takes from the system: power assertions, the take-back shortcut,
// sounds, login items, permissions, device and screen lists. Main thread only, except where said.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/model/CallWindows.hpp"

namespace testing::shell {

class FakePower final : public Orbenvaile::PowerAssertions {
public:
    std::vector<std::string> calls;
    bool refuse = false;  // as a system with no power manager that answers
    std::uint32_t create(Kind kind, const std::string& name) override {
        calls.push_back(std::string(kind == Kind::preventIdleSystemSleep ? "system " : "display ") + name);
        return refuse ? 0 : next++;
    }
    void release(std::uint32_t id) override { calls.push_back("release " + std::to_string(id)); }
    void declareUserActivity(const std::string& name) override { calls.push_back("activity " + name); }

private:
    std::uint32_t next = 1;
};

class FakeHotKeys final : public Orbenvaile::HotKeys {
public:
    int answer = 0;
    std::function<void()> pressed;
    int registerTakeBack(std::function<void()> onPressed) override {
        pressed = std::move(onPressed);
        return answer;
    }
};

class FakeSounds final : public Orbenvaile::Sounds {
public:
    struct Playing final : Orbenvaile::PlayingSound {
        explicit Playing(std::atomic<int>& n) : count(n) { ++count; }
        ~Playing() override { --count; }
        std::atomic<int>& count;
    };
    std::atomic<int> playing{0};
    std::vector<std::string> asked;
    std::unique_ptr<Orbenvaile::PlayingSound> playLooping(const std::string& name) override {
        asked.push_back(name);
        return std::make_unique<Playing>(playing);
    }
};

class FakeLoginItem final : public Orbenvaile::LoginItem {
public:
    Status current = Status::notRegistered;
    std::optional<std::string> failure;
    Status status() override { return current; }
    std::optional<std::string> setRegistered(bool registered) override {
        if (failure) return failure;
        current = registered ? Status::enabled : Status::notRegistered;
        return std::nullopt;
    }
};

class FakePermissions final : public Orbenvaile::Permissions {
public:
    Orbenvaile::AuthorizationStatus audio = Orbenvaile::AuthorizationStatus::authorized;
    Orbenvaile::AuthorizationStatus video = Orbenvaile::AuthorizationStatus::authorized;
    int requests = 0;
    Orbenvaile::AuthorizationStatus status(Media media) override { return media == Media::audio ? audio : video; }
    bool screenRecordingGranted() override { return true; }
    void requestAccess(Media, std::function<void()> answered) override {
        ++requests;
        answered();
    }
    Orbenvaile::DesktopAccess session;
    int settingsOpened = 0;
    Orbenvaile::DesktopAccess desktop() override { return session; }
    bool openSettings() override {
        ++settingsOpened;
        return session.settingsApp.has_value();
    }
};

class FakeAudio final : public Orbenvaile::AudioHardware {
public:
    std::vector<Orbenvaile::AudioHardwareDevice> list;
    std::optional<std::vector<Orbenvaile::AudioHardwareDevice>> devices() override { return list; }
    std::optional<Orbenvaile::AudioHardwareDevice> defaultDevice(bool) override { return std::nullopt; }
};

class FakeCameras final : public Orbenvaile::CameraList {
public:
    std::vector<Orbenvaile::CameraDevice> list;
    std::vector<Orbenvaile::CameraDevice> devices() override { return list; }
    std::optional<Orbenvaile::CameraDevice> defaultDevice() override {
        if (list.empty()) return std::nullopt;
        return list.front();
    }
};

class FakeScreens final : public Orbenvaile::ScreenList {
public:
    std::vector<Orbenvaile::ScreenInfo> list;
    std::vector<Orbenvaile::ScreenInfo> screens() override { return list; }
};

}  // namespace testing::shell
