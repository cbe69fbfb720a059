// The salted Argon2id record of a password as the secret store keeps it: compact JSON with
// the cost first, then salt and hash as arrays of byte values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::session::password {

struct Cost {
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    bool operator==(const Cost&) const = default;
};

// The cost of every record written now.
inline constexpr Cost kCurrentCost{19456, 2};
inline constexpr std::size_t kSaltLength = 16;
inline constexpr std::size_t kHashLength = 32;

// Stored records may hold any cost; checks only ever derive within these bounds, so a damaged
// or hostile record cannot make the host work without limit.
inline constexpr std::uint32_t kMinMemoryKib = 8;
inline constexpr std::uint32_t kMaxMemoryKib = 262144;
inline constexpr std::uint32_t kMinIterations = 1;
inline constexpr std::uint32_t kMaxIterations = 10;
bool cost_in_bounds(const Cost& cost);

struct Record {
    Cost cost;
    Bytes salt;
    crypto::SecretBytes hash;  // wiped when dropped
};

// Reads a record; the reader checks no lengths or cost bounds.
Result<Record, std::string> decode_record(std::string_view text);
// Writes the compact JSON of a record.
std::string encode_record(const Record& record);

// Argon2id 0x13, one lane, 32 bytes. Refuses memory below 8 KiB or zero passes with
// "password parameters: ...", a failed computation gives "password hash: ...".
Result<crypto::SecretBytes, std::string> hash(std::string_view password, ByteView salt, const Cost& cost);

// A new record for a non-empty password: fresh 16-byte salt, the current cost.
Result<Record, std::string> make_record(std::string_view password);
// The same with a salt the caller drew.
Result<Record, std::string> make_record(std::string_view password, Bytes salt);

// What `is_set` answers for a stored value (absent: false; unreadable: false).
bool is_set(std::optional<std::string_view> stored);

// Whether the candidate hashes to the record's hash (every failure, and a cost outside
// cost_in_bounds, reads as a mismatch); the comparison takes the same time wherever the bytes differ.
bool matches(const Record& record, std::string_view candidate);

// The own-devices record as the host engine loads it: absent stays absent, an unreadable value
// fails with "the own-devices password's record: ...", a hash not of 32 bytes with
// "the own-devices password's record is cut". The cost is not checked here.
Result<std::optional<Record>, std::string> read_own_devices_record(std::optional<std::string_view> stored);

}  // namespace orbenvaile::session::password
