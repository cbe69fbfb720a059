// Test-only client settings: a trust anchor of the test's own and shorter time-outs. The engine
// has no way to reach these; it always makes its client with Client::create().
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "orbenvaile/client/http/client.hpp"

namespace orbenvaile::client::http {

struct ClientOptionsForTesting {
    // PEM of the certificate authorities to trust instead of the system store; empty keeps the store.
    std::string trusted_ca_pem;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{15'000};
};

Result<std::shared_ptr<Client>, SetupFailure> make_client_for_testing(const ClientOptionsForTesting& options);

}  // namespace orbenvaile::client::http
