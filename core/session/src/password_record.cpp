#include "orbenvaile/session/password_record.hpp"

#include <nlohmann/json.hpp>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <set>
#include <span>
#include <vector>

#include "orbenvaile/session/password_forms.hpp"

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

// UTF-16 scratch space that is wiped before it is freed: it holds a password.
struct Utf16 {
    std::vector<UChar> units;
    ~Utf16() { crypto::wipe(units.data(), units.size() * sizeof(UChar)); }
};

bool matches_exactly(const Record& record, std::string_view candidate) {
    const auto digest = hash(candidate, record.salt, record.cost);
    return digest && crypto::equal_ct(digest->view(), record.hash.view());
}

}  // namespace

crypto::SecretBytes normalize(std::string_view password) {
    const crypto::SecretBytes as_typed(as_bytes(password));
    // ASCII is its own NFC form.
    if (std::all_of(password.begin(), password.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return as_typed;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || password.size() > 0x3FFFFFFF) return as_typed;
    const auto length = static_cast<int32_t>(password.size());
    Utf16 in;
    in.units.resize(password.size());
    int32_t in_length = 0;
    // Ill-formed UTF-8 fails here and is kept as it came.
    u_strFromUTF8(in.units.data(), length, &in_length, password.data(), length, &status);
    if (U_FAILURE(status)) return as_typed;
    Utf16 out;
    out.units.resize(static_cast<std::size_t>(in_length) + 8);
    int32_t out_length = unorm2_normalize(nfc, in.units.data(), in_length, out.units.data(),
                                          static_cast<int32_t>(out.units.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        Utf16 larger;
        larger.units.resize(static_cast<std::size_t>(out_length));
        out_length = unorm2_normalize(nfc, in.units.data(), in_length, larger.units.data(), out_length, &status);
        std::swap(out.units, larger.units);
    }
    if (U_FAILURE(status)) return as_typed;
    int32_t bytes = 0;
    u_strToUTF8(nullptr, 0, &bytes, out.units.data(), out_length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return as_typed;
    status = U_ZERO_ERROR;
    crypto::SecretBytes normal(static_cast<std::size_t>(bytes));
    u_strToUTF8(reinterpret_cast<char*>(normal.data()), bytes, nullptr, out.units.data(), out_length, &status);
    if (U_FAILURE(status)) return as_typed;
    return normal;
}

std::vector<crypto::SecretBytes> check_forms(std::string_view typed) {
    std::vector<crypto::SecretBytes> forms;
    forms.emplace_back(as_bytes(typed));
    auto normal = normalize(typed);
    if (as_text(normal.view()) != typed) forms.push_back(std::move(normal));
    return forms;
}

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
    for (const auto& form : check_forms(candidate))
        if (matches_exactly(record, as_text(form.view()))) return true;
    return false;
}

Result<std::optional<Record>, std::string> read_own_devices_record(std::optional<std::string_view> stored) {
    if (!stored) return std::optional<Record>();
    auto record = decode_record(*stored);
    if (!record) return Err("the own-devices password's record: " + record.error());
    if (record->hash.size() != kHashLength) return Err(std::string("the own-devices password's record is cut"));
    return std::optional<Record>(std::move(*record));
}

}  // namespace orbenvaile::session::password
