// Ringing the phones of callees through the push service, and keeping a phone's push token in the
// directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbenvaile/client/engine/account/account_engine.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client {

namespace http {
class Client;
}

namespace push {

// One ring request names at most this many callees.
inline constexpr std::size_t kRingLimit = 8;

struct PushError {
    enum class Kind { Invalid, ServiceRefused, TooManyCalls, NotConfigured, NoAnswer };
    Kind kind = Kind::NoAnswer;
    std::string reason;  // Invalid, ServiceRefused, NoAnswer

    std::string text() const;
    model::AccountError to_account_error() const;
    bool operator==(const PushError&) const = default;
};

// One ring request: POST <push_url>/ring with {"call", "group"?, "to"}; the pushes sent.
Result<std::uint32_t, PushError> ring(http::Client& client, std::string_view push_url, std::string_view id_token,
                                      const std::vector<std::string>& to, std::string_view call_id,
                                      const std::optional<std::string>& group);

}  // namespace push

namespace engine::account {

Result<std::uint32_t, model::AccountError> request_ring_task(std::shared_ptr<AccountEngineState> state,
                                                             std::string push_url, std::vector<std::string> uids,
                                                             std::string call_id);
Result<std::string, model::AccountError> register_push_task(std::shared_ptr<AccountEngineState> state, Bytes key,
                                                            std::string token, std::string environment);
Status<model::AccountError> unregister_push_task(std::shared_ptr<AccountEngineState> state, Bytes key);

}  // namespace engine::account
}  // namespace orbenvaile::client
