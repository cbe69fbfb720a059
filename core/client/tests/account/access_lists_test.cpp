// Registering and revoking this Mac's devices: the gates, and the lists kept in the store.
#include <gtest/gtest.h>

#include "account/directory_engine_fixture.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

class AccessListsTest : public DirectoryEngineTest {};

TEST_F(AccessListsTest, RegisterRevokeAndReopen) {
    auto& e = engine();
    state()->access.lists.uids = {"u-ann"};
    const model::DeviceRecord ann{"u-ann", "ann@example.com", key_bytes(1)};
    EXPECT_EQ(e.register_device(model::DeviceRecord{"u-bob", std::nullopt, key_bytes(2)}).error(),
              refused_error("this account is not allowed on this Mac"));
    ASSERT_TRUE(e.register_device(ann).ok());
    // The same device again keeps its stored e-mail; under another account it is refused.
    ASSERT_TRUE(e.register_device(model::DeviceRecord{"u-ann", std::nullopt, key_bytes(1)}).ok());
    state()->access.lists.uids.insert("u-bob");
    EXPECT_EQ(e.register_device(model::DeviceRecord{"u-bob", std::nullopt, key_bytes(1)}).error(),
              refused_error("this account is not allowed on this Mac"));
    EXPECT_EQ(e.devices(), std::vector<model::DeviceRecord>{ann});

    ASSERT_TRUE(e.revoke_device(key_id(3)).ok());
    ASSERT_TRUE(e.revoke_device(key_id(3)).ok());
    EXPECT_EQ(e.register_device(model::DeviceRecord{"u-ann", std::nullopt, key_bytes(3)}).error(),
              refused_error("this device was removed from this Mac"));

    // A reopened engine reads what the saves wrote.
    engine_.reset();
    const auto& lists = engine().state()->access.lists;
    EXPECT_EQ(lists.devices.size(), 1u);
    EXPECT_EQ(lists.revoked, std::set<std::string>{key_id(3)});
    EXPECT_EQ(lists.uids, (std::set<std::string>{"u-ann", "u-bob"}));
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
