// What a client is made with; only tests change the defaults.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "orbenvaile/client/http/client.hpp"

namespace orbenvaile::client::http {

struct ClientConfig {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{15'000};
    std::string trusted_ca_pem;  // empty: the system trust store
};

Result<std::shared_ptr<Client>, SetupFailure> make_client(const ClientConfig& config);

}  // namespace orbenvaile::client::http
