// Tests against the stand-in services over real loopback HTTP, with a client whose time-outs
// are short enough for tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "orbenvaile/client/http/client_for_testing.hpp"
#include "orbenvaile/standin/standin.hpp"

namespace orbenvaile::client::testing {

inline std::shared_ptr<http::Client> test_client(std::string ca_pem = {},
                                                 std::chrono::milliseconds total = std::chrono::milliseconds(5000)) {
    http::ClientOptionsForTesting options;
    options.trusted_ca_pem = std::move(ca_pem);
    options.connect_timeout = std::chrono::milliseconds(2000);
    options.total_timeout = total;
    auto client = http::make_client_for_testing(options);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

class ServiceTest : public ::testing::Test {
protected:
    // Declared first, so that it outlives the client and its pooled connections.
    standin::StandIn standin_;
    std::shared_ptr<http::Client> client_ = test_client();
};

}  // namespace orbenvaile::client::testing
