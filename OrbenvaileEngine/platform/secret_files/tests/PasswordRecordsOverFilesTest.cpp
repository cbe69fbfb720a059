// The core's password records kept in the Linux secret store. The adapter stands where the
// boundary's store proxy stands in the application: the core sees the files as its SecretStore.
#include <gtest/gtest.h>

#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/engine/own_devices_password.hpp"
#include "orbenvaile/client/functions/free_functions.hpp"
#include "orbenvaile/session/password_record.hpp"

namespace {

namespace core = orbenvaile::client;
namespace pw = orbenvaile::session::password;
using orbenvaile::Bytes;
using orbenvaile::ByteView;
using orbenvaile::Err;
using orbenvaile::Ok;
using orbenvaile::Result;
using orbenvaile::Status;
using orbenvaile::model::PlatformError;
using OrbenvaileEngine::platform::SecretFileStore;

class FilesForCore final : public core::engine::SecretStore {
public:
    explicit FilesForCore(SecretFileStore& files) : files_(files) {}
    Result<std::optional<Bytes>, PlatformError> load(std::string_view name) override {
        try {
            return files_.load(name);
        } catch (const OrbenvaileEngine::PlatformError& e) {
            return Err(failed(e));
        }
    }
    Status<PlatformError> save(std::string_view name, ByteView value) override {
        try {
            files_.save(name, Bytes(value.begin(), value.end()));
            return Ok{};
        } catch (const OrbenvaileEngine::PlatformError& e) {
            return Err(failed(e));
        }
    }
    Status<PlatformError> remove(std::string_view name) override {
        try {
            files_.remove(name);
            return Ok{};
        } catch (const OrbenvaileEngine::PlatformError& e) {
            return Err(failed(e));
        }
    }

private:
    static PlatformError failed(const OrbenvaileEngine::PlatformError& e) {
        return PlatformError{PlatformError::Failed{std::get<OrbenvaileEngine::PlatformError::Failed>(e.value).reason}};
    }
    SecretFileStore& files_;
};

std::string bytes_json(ByteView b) {
    std::string out = "[";
    for (std::size_t i = 0; i < b.size(); ++i) out += (i ? "," : "") + std::to_string(b[i]);
    return out + "]";
}

class PasswordRecordsOverFiles : public ::testing::Test {
protected:
    std::string item(const char* name) {
        auto v = files_.load(name);
        return v ? std::string(v->begin(), v->end()) : "<none>";
    }
    void put(const char* name, const std::string& text) { files_.save(name, Bytes(text.begin(), text.end())); }
    // A record of `password` at a cost, salt and hash written as JSON arrays, with extra text appended inside.
    std::string record(const char* password, pw::Cost cost, const std::string& extra = {}) {
        const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        auto digest = pw::hash(password, salt, {std::max(cost.memory_kib, 8u), std::max(cost.iterations, 1u)});
        EXPECT_TRUE(digest.ok());
        return "{\"cost\":{\"memory_kib\":" + std::to_string(cost.memory_kib) +
               ",\"iterations\":" + std::to_string(cost.iterations) + "},\"salt\":" + bytes_json(salt) +
               ",\"hash\":" + bytes_json(digest->view()) + extra + "}";
    }

    OrbenvaileEngine::platform::TempFolder temp_{"password-files"};
    SecretFileStore files_{temp_.path() / "secrets", "orbenvaile"};
    FilesForCore store_{files_};
};

TEST_F(PasswordRecordsOverFiles, SetCheckAndRemove) {
    ASSERT_TRUE(core::functions::set_curtain_password(store_, " curtain pw ").ok());
    const std::string first = item("password.curtain");
    EXPECT_TRUE(*core::functions::curtain_password_is_set(store_));
    EXPECT_TRUE(core::functions::curtain_password_matches(store_, " curtain pw "));
    for (const char* wrong : {"curtain pw", "", " curtain pw  "})
        EXPECT_FALSE(core::functions::curtain_password_matches(store_, wrong)) << "'" << wrong << "'";

    ASSERT_TRUE(core::functions::set_curtain_password(store_, " curtain pw ").ok());
    EXPECT_NE(item("password.curtain"), first) << "a new salt each time";
    EXPECT_TRUE(core::functions::curtain_password_matches(store_, " curtain pw "));

    ASSERT_TRUE(core::functions::set_curtain_password(store_, "").ok());
    EXPECT_EQ(item("password.curtain"), "<none>");
    EXPECT_FALSE(*core::functions::curtain_password_is_set(store_));
    EXPECT_FALSE(core::functions::curtain_password_matches(store_, ""));
    EXPECT_FALSE(std::filesystem::exists(files_.itemPath("password.curtain")));
}

TEST_F(PasswordRecordsOverFiles, StoredRecordsOfEveryShape) {
    struct Case {
        const char* name;
        std::string stored;
        bool set;
        bool matches;        // with "pw"
        const char* loaded;  // the host's load failure, or nullptr when it loads
    };
    const std::string salt = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
    std::string hash31 = "[1";
    for (int i = 1; i < 31; ++i) hash31 += ",1";
    hash31 += "]";
    const Case cases[] = {
        {"the current cost", record("pw", pw::kCurrentCost), true, true, nullptr},
        {"another cost", record("pw", {65536, 3}), true, true, nullptr},
        {"a fourth key", record("pw", {19456, 2}, ",\"note\":{\"a\":[1]}"), true, true, nullptr},
        {"memory 4 KiB", record("pw", {4, 2}), false, false, nullptr},
        {"more passes than a check allows", record("pw", {8, 11}), true, false, nullptr},
        {"a hash of 31 bytes", "{\"cost\":{\"memory_kib\":8,\"iterations\":1},\"salt\":" + salt + ",\"hash\":" + hash31 + "}",
         false, false, "secret store: the own-devices password's record is cut"},
        {"no cost", "{\"salt\":" + salt + ",\"hash\":[]}", false, false, nullptr},
        {"a salt in base64", "{\"cost\":{\"memory_kib\":8,\"iterations\":1},\"salt\":\"AQID\",\"hash\":[]}", false, false,
         nullptr},
        {"not JSON", "pw", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("password.curtain", c.stored);
        put("password.access", c.stored);
        EXPECT_EQ(*core::functions::curtain_password_is_set(store_), c.set);
        EXPECT_EQ(*core::functions::own_devices_password_is_set(store_), c.set);
        EXPECT_EQ(core::functions::curtain_password_matches(store_, "pw"), c.matches);
        const auto loaded = core::engine::load_own_devices_password(store_);
        const bool readable = pw::decode_record(c.stored).ok();
        if (c.loaded) {
            ASSERT_FALSE(loaded.ok());
            EXPECT_EQ(std::get<orbenvaile::model::EngineError::Platform>(loaded.error().value).reason, c.loaded);
        } else {
            EXPECT_EQ(loaded.ok(), readable);
        }
    }
}

TEST_F(PasswordRecordsOverFiles, StoreFailuresAreSecretStoreErrors) {
    std::filesystem::create_directories(files_.itemPath("password.access"));  // a folder where the item belongs
    const auto set = core::functions::own_devices_password_is_set(store_);
    ASSERT_FALSE(set.ok());
    const auto& reason = std::get<orbenvaile::model::EngineError::Platform>(set.error().value).reason;
    EXPECT_TRUE(reason.starts_with("secret store: secret files: ")) << reason;
    const auto saved = core::functions::set_own_devices_password(store_, "pw");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(std::get<orbenvaile::model::EngineError::Platform>(saved.error().value).reason.find("pw"),
              std::string::npos);
}

}  // namespace
