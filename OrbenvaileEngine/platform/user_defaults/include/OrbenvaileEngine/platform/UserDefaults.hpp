// The application's settings store: keys with Boolean, text, number or byte values, kept as one
// JSON object in $XDG_CONFIG_HOME/orbenvaile/defaults.json (~/.config when XDG_CONFIG_HOME is
// unset). Safe to call from any thread. Every write replaces the whole file through a temporary
// file and a rename, so a reader in this or another process sees the old file or the new one,
// never a mix; reads go to the file each time, so stores on the same file agree.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace OrbenvaileEngine::platform {

class UserDefaults {
public:
    // Kept in memory only: for tests, and where the user has no configuration folder.
    UserDefaults() = default;
    // Kept in `file`; its folder is made (0700) at the first write.
    explicit UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The user's configuration folder: `xdgConfigHome` when it is absolute, else `home`/.config;
    // none when neither gives a folder.
    static std::optional<std::filesystem::path> configHome(const char* xdgConfigHome, const char* home);
    // The standard file, orbenvaile/defaults.json in the configuration folder.
    static std::optional<std::filesystem::path> standardFile(const char* xdgConfigHome, const char* home);
    // The standard file from the environment, the home the password database names standing in
    // for a missing or relative $HOME (as for the logs and secrets); memory alone when neither
    // gives a folder.
    static UserDefaults& standard();

    // None when the key holds nothing. A number reads as true when it is not zero, a text when
    // it is "true" or "yes" in any case or a non-zero integer; any other value reads as false.
    std::optional<bool> boolean(std::string_view key) const;
    // None when the key holds no text.
    std::optional<std::string> string(std::string_view key) const;
    // None when the key holds no number; a Boolean reads as 1 or 0.
    std::optional<double> number(std::string_view key) const;
    // None when the key holds no bytes.
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;

    // Each gives false, and changes nothing, when the value cannot be kept: the file cannot be
    // read or written, a key or text is not valid UTF-8, or a number is not finite. A file that
    // is not a JSON object is kept beside under a name of its own, defaults.json.corrupt- and
    // the UTC time (20261217T083000Z, then -2, -3... when taken), and a new one started.
    bool setBool(std::string_view key, bool value);
    bool setString(std::string_view key, std::string_view value);
    bool setNumber(std::string_view key, double value);
    bool setData(std::string_view key, const std::vector<std::uint8_t>& value);
    bool remove(std::string_view key);

    const std::optional<std::filesystem::path>& file() const { return file_; }

    // Where the file that could not be read was last kept when the settings were started afresh,
    // given once: the fresh file remembers it until it is taken here, so a reset found in one run
    // is still told at the next. A file that is not a JSON object now is set aside here and told
    // at once. None when there is nothing to tell, or when the mark cannot be cleared (so it is
    // never told twice).
    std::optional<std::filesystem::path> takeResetNotice();

    // Told once each time a file that could not be read is set aside for a fresh one; called
    // under the store's lock, so it must not use the store.
    void setNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }
    // The time that names set-aside files; the system's when not set.
    void setClock(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }

private:
    std::optional<nlohmann::json> value(std::string_view key) const;
    bool change(std::string_view key, std::optional<nlohmann::json> value);
    // The name the unreadable file was moved to beside itself; none when it could not be.
    std::optional<std::string> setAside();

    std::optional<std::filesystem::path> file_;
    std::function<void(const std::string&)> notice_;
    std::function<std::chrono::system_clock::time_point()> now_;
    nlohmann::json memory_ = nlohmann::json::object();  // the values when there is no file
};

}  // namespace OrbenvaileEngine::platform
