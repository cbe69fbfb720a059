#include "orbenvaile/session/password_record.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <span>
#include <vector>

namespace orbenvaile::session::password {
namespace {

using nlohmann::json;

// The JSON library keeps the last of two equal keys; a record must not carry one of its own keys
// twice, so the parse watches the record's keys (and those of its cost) as they come. Other keys
// and everything inside their values are skipped, repeats included.
json parse_watching_keys(std::string_view text, bool& repeated) {
    struct Level {
        bool is_object = false;
        std::span<const std::string_view> watched;  // the keys that may not repeat here
        std::set<std::string> seen;
        std::string last_key;
    };
    static constexpr std::string_view record_keys[] = {"cost", "salt", "hash"};
    static constexpr std::string_view cost_keys[] = {"memory_kib", "iterations"};
    std::vector<Level> levels;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                Level level;
                level.is_object = event == json::parse_event_t::object_start;
                if (level.is_object && levels.empty()) {
                    level.watched = record_keys;
                } else if (level.is_object && levels.size() == 1 && levels[0].is_object &&
                           levels[0].last_key == "cost") {
                    level.watched = cost_keys;
                }
                levels.push_back(std::move(level));
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!levels.empty()) levels.pop_back();
                break;
            case json::parse_event_t::key:
                if (!levels.empty()) {
                    Level& level = levels.back();
                    level.last_key = parsed.get<std::string>();
                    const bool watched = std::find(level.watched.begin(), level.watched.end(), level.last_key) !=
                                         level.watched.end();
                    if (watched && !level.seen.insert(level.last_key).second) repeated = true;
                }
                break;
            default: break;
        }
        return true;
    };
    return json::parse(text, callback, false);
}

Result<std::uint32_t, std::string> read_u32(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return Err(std::string("missing field `") + key + "`");
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
        return Err(std::string("`") + key + "` is not an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

Result<Bytes, std::string> read_byte_array(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return Err(std::string("missing field `") + key + "`");
    if (!it->is_array()) return Err(std::string("`") + key + "` is not an array of bytes");
    Bytes out;
    out.reserve(it->size());
    for (const auto& item : *it) {
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
            return Err(std::string("`") + key + "` holds a value that is not a byte");
        out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return out;
}

void append_array(std::string& out, ByteView bytes) {
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        out += std::to_string(bytes[i]);
    }
    out.push_back(']');
}

}  // namespace

bool cost_in_bounds(const Cost& cost) {
    return cost.memory_kib >= kMinMemoryKib && cost.memory_kib <= kMaxMemoryKib && cost.iterations >= kMinIterations &&
           cost.iterations <= kMaxIterations;
}

Result<Record, std::string> decode_record(std::string_view text) {
    bool repeated = false;
    const json value = parse_watching_keys(text, repeated);
    if (value.is_discarded()) return Err(std::string("not a JSON value"));
    if (!value.is_object()) return Err(std::string("not a JSON object"));
    if (repeated) return Err(std::string("a field is given twice"));
    const auto cost_it = value.find("cost");
    if (cost_it == value.end()) return Err(std::string("missing field `cost`"));
    if (!cost_it->is_object()) return Err(std::string("`cost` is not an object"));
    auto memory = read_u32(*cost_it, "memory_kib");
    if (!memory) return Err(std::move(memory).error());
    auto iterations = read_u32(*cost_it, "iterations");
    if (!iterations) return Err(std::move(iterations).error());
    auto salt = read_byte_array(value, "salt");
    if (!salt) return Err(std::move(salt).error());
    auto digest = read_byte_array(value, "hash");
    if (!digest) return Err(std::move(digest).error());
    Record record;
    record.cost = Cost{*memory, *iterations};
    record.salt = std::move(*salt);
    record.hash = crypto::SecretBytes(ByteView(*digest));
    crypto::wipe(digest->data(), digest->size());
    return record;
}

std::string encode_record(const Record& record) {
    std::string out = "{\"cost\":{\"memory_kib\":" + std::to_string(record.cost.memory_kib) +
                      ",\"iterations\":" + std::to_string(record.cost.iterations) + "},\"salt\":";
    append_array(out, record.salt);
    out += ",\"hash\":";
    append_array(out, record.hash.view());
    out.push_back('}');
    return out;
}

Result<crypto::SecretBytes, std::string> hash(std::string_view password, ByteView salt, const Cost& cost) {
    if (cost.memory_kib < 8) return Err(std::string("password parameters: memory cost is too small"));
    if (cost.iterations < 1) return Err(std::string("password parameters: time cost is too small"));
    auto out = crypto::argon2id(as_bytes(password), salt, crypto::Argon2Params{cost.memory_kib, cost.iterations, 1},
                                kHashLength);
    if (!out) return Err("password hash: " + out.error());
    return std::move(*out);
}

Result<Record, std::string> make_record(std::string_view password) {
    Bytes salt(kSaltLength);
    crypto::random_bytes(salt);
    return make_record(password, std::move(salt));
}

Result<Record, std::string> make_record(std::string_view password, Bytes salt) {
    Record record;
    record.cost = kCurrentCost;
    record.salt = std::move(salt);
    auto digest = hash(password, record.salt, record.cost);
    if (!digest) return Err(std::move(digest).error());
    record.hash = std::move(*digest);
    return record;
}

bool is_set(std::optional<std::string_view> stored) {
    if (!stored) return false;
    const auto record = decode_record(*stored);
    return record && record->cost.memory_kib >= 8 && record->cost.iterations >= 1 &&
           record->hash.size() == kHashLength;
}

bool matches(const Record& record, std::string_view candidate) {
    // A damaged record must not make a check derive with any cost it names.
    if (!cost_in_bounds(record.cost)) return false;
    const auto digest = hash(candidate, record.salt, record.cost);
    return digest && crypto::equal_ct(digest->view(), record.hash.view());
}

Result<std::optional<Record>, std::string> read_own_devices_record(std::optional<std::string_view> stored) {
    if (!stored) return std::optional<Record>();
    auto record = decode_record(*stored);
    if (!record) return Err("the own-devices password's record: " + record.error());
    if (record->hash.size() != kHashLength) return Err(std::string("the own-devices password's record is cut"));
    return std::optional<Record>(std::move(*record));
}

}  // namespace orbenvaile::session::password
