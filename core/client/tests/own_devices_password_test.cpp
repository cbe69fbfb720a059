#include <gtest/gtest.h>

#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/client/engine/own_devices_password.hpp"

namespace orbenvaile::client::engine {
namespace {

class RefusingStore final : public SecretStore {
public:
    Result<std::optional<Bytes>, model::PlatformError> load(std::string_view) override {
        return Err(model::PlatformError{model::PlatformError::Failed{"the keychain is locked"}});
    }
    Status<model::PlatformError> save(std::string_view, ByteView) override { return Ok{}; }
    Status<model::PlatformError> remove(std::string_view) override { return Ok{}; }
};

std::string platform_reason(const model::EngineError& e) { return std::get<model::EngineError::Platform>(e.value).reason; }

TEST(OwnDevicesPassword, LoadTable) {
    auto made = session::password::make_record("correct horse");
    ASSERT_TRUE(made.ok());
    const std::string good = session::password::encode_record(made.value());
    session::password::Record cut{made.value().cost, made.value().salt, crypto::SecretBytes(Bytes(31, 1))};

    MemorySecretStore store;
    auto absent = load_own_devices_password(store);
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent.value());

    ASSERT_TRUE(store.save(kAccessPasswordName, as_bytes(good)).ok());
    auto loaded = load_own_devices_password(store);
    ASSERT_TRUE(loaded.ok() && loaded.value());
    EXPECT_TRUE(session::password::matches(*loaded.value(), "correct horse"));

    ASSERT_TRUE(store.save(kAccessPasswordName, as_bytes("{\"memoryKib\":")).ok());
    auto damaged = load_own_devices_password(store);
    ASSERT_FALSE(damaged.ok());
    EXPECT_TRUE(platform_reason(damaged.error()).starts_with("secret store: the own-devices password's record: "))
        << platform_reason(damaged.error());

    ASSERT_TRUE(store.save(kAccessPasswordName, as_bytes(session::password::encode_record(cut))).ok());
    auto short_hash = load_own_devices_password(store);
    ASSERT_FALSE(short_hash.ok());
    EXPECT_EQ(platform_reason(short_hash.error()), "secret store: the own-devices password's record is cut");

    RefusingStore refusing;
    auto refused = load_own_devices_password(refusing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(platform_reason(refused.error()), "secret store: the keychain is locked");
}

}  // namespace
}  // namespace orbenvaile::client::engine
