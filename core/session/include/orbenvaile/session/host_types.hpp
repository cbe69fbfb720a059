// The interface records the host machine raises and takes, with the field names of the core
// interface. They stand in until the generated interface records are part of the build; then
// this header becomes a list of aliases of those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::session {

enum class ProtocolVersion : std::int32_t { V3 = 1, Ov1 = 2 };

struct RelayEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const RelayEndpoint&) const = default;
};

struct HostPolicy {
    bool unattended = false;
    bool allows_browsers = false;
    bool can_inject_input = true;
    bool operator==(const HostPolicy&) const = default;
};

enum class ClipboardSharing : std::int32_t { OwnDevices = 1, Everyone = 2, Nobody = 3 };

struct DeviceRecord {
    std::string uid;
    std::optional<std::string> verified_email;
    Bytes public_key;
    bool operator==(const DeviceRecord&) const = default;
};

struct AccountCheck {
    std::uint64_t conn = 0;
    std::string uid;
    Bytes public_key;
    Bytes signature;
    Bytes message;
    std::optional<std::string> id_token;
    std::string remote_address;
    bool operator==(const AccountCheck&) const = default;
};

struct AccountVerdict {
    DeviceRecord device;
    bool known = false;
    bool is_owner = false;
    std::optional<std::string> group;
    bool operator==(const AccountVerdict&) const = default;
};

enum class AccountRefusal : std::int32_t { RegistrationRequired = 1, Refused = 2 };

struct ApprovalAccount {
    std::optional<std::string> email;
    std::optional<std::string> group;
    std::string device_id;
    std::string uid;
    bool owner = false;
    bool operator==(const ApprovalAccount&) const = default;
};

struct ApprovalRequest {
    std::uint64_t id = 0;
    std::string name;
    std::string address;
    std::int64_t timeout_seconds = 0;
    std::optional<ApprovalAccount> account;
    bool guest = false;
    bool call = false;
    bool browser = false;
    bool join_call = false;
    bool operator==(const ApprovalRequest&) const = default;
};

enum class ApprovalOutcome : std::int32_t { Allowed = 1, Denied = 2, TimedOut = 3, Withdrawn = 4 };

struct ViewerInfo {
    std::uint64_t session = 0;
    std::string remote_address;
    ProtocolVersion protocol = ProtocolVersion::V3;
    std::optional<DeviceRecord> device;
    bool is_owner = false;
    std::optional<std::string> guest_name;
    bool invited = false;
    bool approved_by_person = false;
    bool browser = false;
    std::optional<std::uint32_t> requested_display;
    std::optional<bool> wants_cursor;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool audio = false;
    bool uses_relay = false;
    std::optional<std::string> viewer_build;
    bool shares_clipboard = false;
    bool receives_files = false;
    bool is_call = false;
    bool takes_camera = false;
    bool draws = false;
    std::optional<std::uint32_t> datagram_size;
    bool operator==(const ViewerInfo&) const = default;
};

}  // namespace orbenvaile::session
