#include "OrbenvaileEngine/platform/UserDefaults.hpp"

#include "OrbenvaileEngine/platform/AtomicFile.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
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
        const auto file = standardFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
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
        const std::string text = loaded.object.dump(2);  // throws on text that is not UTF-8
        if (!file_) {
            memory_ = std::move(loaded.object);
            return true;
        }
        if (loaded.state == FileState::corrupt) {
            // Keep what could not be read for the user rather than writing over it.
            std::filesystem::path aside = *file_;
            aside += ".corrupt";
            if (::rename(file_->c_str(), aside.c_str()) != 0) return false;
            if (notice_)
                notice_(file_->filename().string() + " could not be read; kept as " + aside.filename().string() +
                        " and a fresh one started");
        }
        return makePrivateFolders(file_->parent_path()) && replaceFileAtomically(*file_, text + "\n");
    } catch (const json::exception&) {
        return false;
    }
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
