#include "OrbenvaileEngine/platform/UserDefaults.hpp"

#include "OrbenvaileEngine/platform/AtomicFile.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

namespace OrbenvaileEngine::platform {
namespace {

using nlohmann::json;

// One lock for every store in the process: two stores on one file must not interleave their
// read-change-write steps.
std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr std::string_view kDataTag = "data";
// In a fresh file: the name of the copy set aside for it, until the application has told the user.
constexpr std::string_view kSetAsideKey = "settingsResetKeptAs";
// Set-aside copies with one time stamp before giving up.
constexpr int kMostCopiesPerSecond = 1000;

// `unreadable`: the file is there but could not be read; writing over it would lose its values.
enum class FileState { missing, valid, corrupt, unreadable };

struct Loaded {
    FileState state;
    json object;
};

Loaded load(const std::filesystem::path& file) {
    int error = 0;
    const auto text = readWholeFile(file, error);
    if (!text) return {error == ENOENT ? FileState::missing : FileState::unreadable, json::object()};
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {FileState::corrupt, json::object()};
    return {FileState::valid, std::move(parsed)};
}

// 20261217T083000Z
std::string utcStamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    char text[32];
    if (::gmtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts) == 0)
        return "unknown-time";
    return text;
}

// Gives `from` the name `to` unless `to` is taken, which fails with EEXIST.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that flag: a second name, which refuses a taken one, then the first
    // name dropped.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool textIsTrue(std::string_view text) {
    if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) return true;
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc{} && end == text.data() + text.size() && number != 0;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                           sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> UserDefaults::configHome(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && std::filesystem::path(xdgConfigHome).is_absolute()) return xdgConfigHome;
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> UserDefaults::standardFile(const char* xdgConfigHome, const char* home) {
    auto file = configHome(xdgConfigHome, home);
    if (file) *file = *file / "orbenvaile" / "defaults.json";
    return file;
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* const store = [] {
        const auto home = homeFolder(std::getenv("HOME"));
        const auto file = standardFile(std::getenv("XDG_CONFIG_HOME"), home ? home->c_str() : nullptr);
        return file ? new UserDefaults(*file) : new UserDefaults();
    }();
    return *store;
}

std::optional<nlohmann::json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(storeMutex());
    const json object = file_ ? load(*file_).object : memory_;
    const auto found = object.find(std::string(key));
    if (found == object.end()) return std::nullopt;
    return *found;
}

bool UserDefaults::change(std::string_view key, std::optional<nlohmann::json> value) {
    std::lock_guard lock(storeMutex());
    Loaded loaded = file_ ? load(*file_) : Loaded{FileState::valid, memory_};
    if (loaded.state == FileState::unreadable) return false;
    try {
        if (value) {
            loaded.object[std::string(key)] = std::move(*value);
        } else {
            loaded.object.erase(std::string(key));
        }
        std::string text = loaded.object.dump(2);  // throws on text that is not UTF-8
        if (!file_) {
            memory_ = std::move(loaded.object);
            return true;
        }
        if (loaded.state == FileState::corrupt) {
            const auto aside = setAside();
            if (!aside) return false;
            loaded.object[std::string(kSetAsideKey)] = *aside;
            try {
                text = loaded.object.dump(2);
            } catch (const json::exception&) {
                // A name that is not UTF-8 cannot be remembered; the log line still names it.
            }
        }
        return makePrivateFolders(file_->parent_path()) && replaceFileAtomically(*file_, text + "\n");
    } catch (const json::exception&) {
        return false;
    }
}

std::optional<std::string> UserDefaults::setAside() {
    // Keep what could not be read for the user rather than writing over it, and never over a
    // copy kept before.
    const std::string stem =
        file_->filename().string() + ".corrupt-" + utcStamp(now_ ? now_() : std::chrono::system_clock::now());
    for (int n = 1; n <= kMostCopiesPerSecond; ++n) {
        std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        if (moveWithoutReplacing(*file_, file_->parent_path() / name)) {
            if (notice_)
                notice_(file_->filename().string() + " could not be read; kept as " + name +
                        " and a fresh one started");
            return name;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> UserDefaults::takeResetNotice() {
    std::lock_guard lock(storeMutex());
    if (!file_) return std::nullopt;
    Loaded loaded = load(*file_);
    if (loaded.state == FileState::corrupt) {
        // Found now: told now, and the next write starts the fresh file.
        const auto aside = setAside();
        if (!aside) return std::nullopt;
        return file_->parent_path() / *aside;
    }
    if (loaded.state != FileState::valid) return std::nullopt;
    const auto found = loaded.object.find(std::string(kSetAsideKey));
    if (found == loaded.object.end()) return std::nullopt;
    std::optional<std::string> aside;
    // Only a name beside the file: the mark is in a file anyone may have edited.
    if (found->is_string() && !found->get_ref<const std::string&>().empty() &&
        found->get_ref<const std::string&>().find('/') == std::string::npos)
        aside = found->get<std::string>();
    loaded.object.erase(found);
    // Told only once the mark is gone, so it is never told twice.
    if (!replaceFileAtomically(*file_, loaded.object.dump(2) + "\n") || !aside) return std::nullopt;
    return file_->parent_path() / *aside;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return textIsTrue(v->get_ref<const std::string&>());
    return false;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(std::string_view key) const {
    const auto v = value(key);
    if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
    const auto text = v->find(std::string(kDataTag));
    if (text == v->end() || !text->is_string()) return std::nullopt;
    return fromBase64(text->get<std::string>());
}

bool UserDefaults::setBool(std::string_view key, bool value) { return change(key, json(value)); }

bool UserDefaults::setString(std::string_view key, std::string_view value) {
    return change(key, json(std::string(value)));
}

bool UserDefaults::setNumber(std::string_view key, double value) {
    if (!std::isfinite(value)) return false;  // JSON has no form for them
    return change(key, json(value));
}

bool UserDefaults::setData(std::string_view key, const std::vector<std::uint8_t>& value) {
    return change(key, json::object({{std::string(kDataTag), base64(value)}}));
}

bool UserDefaults::remove(std::string_view key) { return change(key, std::nullopt); }

}  // namespace OrbenvaileEngine::platform
