// Whether a presented device key may use this Mac, from the account engine's access lists. The
// engine holds its lock around every call; nothing here blocks or does input or output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orbenvaile/client/verifier/token_verifier.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"

namespace orbenvaile::client::host_access {

struct AccessLists {
    std::set<std::string> uids;    // accounts allowed by the access list
    std::set<std::string> emails;  // e-mails allowed
    std::map<std::string, model::DeviceRecord> devices;  // by key id
    std::set<std::string> revoked;                       // key ids
    std::set<std::string> team_uids;  // members of the signed-in account's teams, from the last snapshot
};

struct Admission {
    enum class Kind { Admitted, NotAllowed, NotVouched, Revoked };
    Kind kind = Kind::NotAllowed;
    std::optional<model::DeviceRecord> device;  // Admitted only

    static Admission admitted(model::DeviceRecord d) { return {Kind::Admitted, std::move(d)}; }
    static Admission not_allowed() { return {Kind::NotAllowed, std::nullopt}; }
    static Admission not_vouched() { return {Kind::NotVouched, std::nullopt}; }
    static Admission revoked() { return {Kind::Revoked, std::nullopt}; }
    bool operator==(const Admission&) const = default;
};

struct SignatureCheck {
    enum class Kind { Verdict, UnknownDevice, NotProven };
    Kind kind = Kind::NotProven;
    std::optional<Admission> verdict;  // Verdict only

    static SignatureCheck of(Admission a) { return {Kind::Verdict, std::move(a)}; }
    static SignatureCheck unknown_device() { return {Kind::UnknownDevice, std::nullopt}; }
    static SignatureCheck not_proven() { return {Kind::NotProven, std::nullopt}; }
    bool operator==(const SignatureCheck&) const = default;
};

// What the directory holds under users/<uid>/devices/<key id>.
struct DeviceEntry {
    Bytes key;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

bool in_vouched_sets(const AccessLists& lists, std::string_view uid);
Admission lookup_by_key(const AccessLists& lists, model::DeviceRecord record);
// For a device that presented an ID token the verifier accepted.
Admission verdict_by_token(const AccessLists& lists, std::string_view uid, ByteView key,
                           const verifier::VerifiedToken& token, std::int64_t now_ms);
// For a device that signed `message` with its key, checked against the lists' own devices.
SignatureCheck verdict_by_signature(const AccessLists& lists, std::string_view uid, ByteView key, ByteView signature,
                                    ByteView message);
// For a device without a token, vouched for by the directory's entry for it.
Admission verdict_by_device_entry(const AccessLists& lists, std::string_view uid, ByteView key,
                                  const std::optional<DeviceEntry>& entry);

}  // namespace orbenvaile::client::host_access
