#include <gtest/gtest.h>

#include "orbenvaile/client/engine/memory_secret_store.hpp"

namespace orbenvaile::client::engine {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(MemorySecretStore, LoadSaveRemove) {
    MemorySecretStore store;
    EXPECT_EQ(store.load("password.access").value(), std::nullopt);
    ASSERT_TRUE(store.save("password.access", bytes("one")).ok());
    ASSERT_TRUE(store.save("password.access", bytes("two")).ok());
    EXPECT_EQ(store.load("password.access").value(), bytes("two"));
    EXPECT_EQ(store.load("Password.Access").value(), std::nullopt);  // names differ by case
    ASSERT_TRUE(store.remove("password.access").ok());
    EXPECT_EQ(store.load("password.access").value(), std::nullopt);
    EXPECT_TRUE(store.remove("never.saved").ok());
    ASSERT_TRUE(store.save("empty", {}).ok());
    EXPECT_EQ(store.load("empty").value(), Bytes{});
}

}  // namespace
}  // namespace orbenvaile::client::engine
