// The secret files as the core's store: every failure of the files reaches the core as a failure
// with its reason (never as an exception into the core), and the last load's problem is
// what the account side reports, cleared as soon as a load answers again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Orbenvaile/app/AccountParts.hpp"

namespace Orbenvaile::app {
namespace {

using OrbenvaileEngine::platform::SecretBytes;

// Files that fail as the test says, else keep one value in memory.
class ScriptedFiles final : public OrbenvaileEngine::platform::SecretStore {
public:
    std::function<void()> fail;  // throws, or does nothing
    std::optional<SecretBytes> kept;
    std::optional<SecretBytes> load(std::string_view) override {
        if (fail) fail();
        return kept;
    }
    void save(std::string_view, const SecretBytes& value) override {
        if (fail) fail();
        kept = value;
    }
    void remove(std::string_view) override {
        if (fail) fail();
        kept.reset();
    }
};

std::string reason(const orbenvaile::model::PlatformError& error) {
    return std::get<orbenvaile::model::PlatformError::Failed>(error.value).reason;
}

TEST(CoreSecretFiles, EachFailureReachesTheCoreWithItsReasonAndALoadThatAnswersClearsTheProblem) {
    struct Row {
        const char* what;
        std::function<void()> fail;
        std::string reason;
    };
    const Row rows[] = {
        {"the files' own failure",
         [] { throw OrbenvaileEngine::PlatformError{OrbenvaileEngine::PlatformError::Failed{"folder not private"}}; },
         "folder not private"},
        {"another exception", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"something that is no exception", [] { throw 7; }, "secret files: unknown failure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto files = std::make_shared<ScriptedFiles>();
        CoreSecretFiles store(files);
        const SecretBytes value{1, 2, 3};
        ASSERT_TRUE(store.save("key", orbenvaile::ByteView(value.data(), value.size())).ok());

        files->fail = row.fail;
        const auto load = store.load("key");
        ASSERT_FALSE(load.ok());
        EXPECT_EQ(reason(load.error()), row.reason);
        EXPECT_EQ(store.loadProblem(), row.reason);
        const auto save = store.save("key", orbenvaile::ByteView(value.data(), value.size()));
        ASSERT_FALSE(save.ok());
        EXPECT_EQ(reason(save.error()), row.reason);
        const auto remove = store.remove("key");
        ASSERT_FALSE(remove.ok());
        EXPECT_EQ(reason(remove.error()), row.reason);
        // Only a load says whether the store answers: a failed save leaves the problem as it was.
        EXPECT_EQ(store.loadProblem(), row.reason);

        files->fail = nullptr;
        const auto again = store.load("key");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, std::optional<orbenvaile::Bytes>(orbenvaile::Bytes{1, 2, 3}));
        EXPECT_EQ(store.loadProblem(), std::nullopt);
    }
}

}  // namespace
}  // namespace Orbenvaile::app
