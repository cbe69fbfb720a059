// The keyring store against a real Secret Service: gnome-keyring-daemon on a private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "OrbenvaileEngine/platform/SecretServiceStore.hpp"
#include "orbenvaile/testing/PrivateKeyring.hpp"

using namespace OrbenvaileEngine::platform;
using orbenvaile::testing::KeyringCallWatch;
using orbenvaile::testing::PrivateKeyring;
using OrbenvaileEngine::PlatformError;

namespace {

SecretBytes bytes(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

std::string reasonOf(const PlatformError& error) {
    return std::get<PlatformError::Failed>(error.value).reason;
}

template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const PlatformError& e) {
        return reasonOf(e);
    }
    return "<no failure>";
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

SecretBytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    SecretBytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

class KeyringStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyring_.problem().empty()) GTEST_SKIP() << "no private keyring: " << keyring_.problem();
        keyring_.becomeSessionBus();
        connection_ = SecretServiceConnection::connect(std::chrono::seconds(20));
    }

    PrivateKeyring keyring_;
    std::shared_ptr<SecretServiceConnection> connection_;
};

}  // namespace

TEST_F(KeyringStore, ValuesOfEveryShapeComeBackAsSaved) {
    SecretServiceStore store(connection_, "com.quellmark.orbenvaile.engine");
    SecretBytes everyByte(256);
    for (int i = 0; i < 256; ++i) everyByte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const struct {
        const char* name;
        SecretBytes value;
    } cases[] = {
        {"identity.session", bytes(R"({"uid":"u1","email":null,"refreshToken":"r"})")},
        {"every byte", everyByte},
        {"empty", {}},
        {"zeros", SecretBytes(17, 0)},
        {"64 KiB", randomBytes(64 * 1024, 7)},
        {"a name with spaces, ü and a / slash", bytes("v")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.load(c.name), std::nullopt);
        store.save(c.name, c.value);
        EXPECT_EQ(store.load(c.name), c.value);
    }
    // A second save replaces the item rather than adding one.
    store.save("identity.session", bytes("second"));
    EXPECT_EQ(store.load("identity.session"), bytes("second"));
    const auto listed = keyring_.secretTool(
        {"search", "--all", "service", "com.quellmark.orbenvaile.engine", "name", "identity.session"});
    EXPECT_EQ(countOf(listed, "label = "), 1u) << listed;
    EXPECT_NE(listed.find("label = Orbenvaile sign-in\n"), std::string::npos)
        << listed;

    // The same name of another service (a second instance) is another item.
    SecretServiceStore second(connection_, "com.quellmark.orbenvaile.engine.two");
    EXPECT_EQ(second.load("identity.session"), std::nullopt);
    second.save("identity.session", bytes("two"));
    EXPECT_EQ(store.load("identity.session"), bytes("second"));

    store.remove("identity.session");
    EXPECT_EQ(store.load("identity.session"), std::nullopt);
    EXPECT_NO_THROW(store.remove("identity.session"));  // nothing kept is no failure
    EXPECT_EQ(second.load("identity.session"), bytes("two"));
}

TEST_F(KeyringStore, NamesThatAreNotTextAreRefusedBeforeTheBus) {
    SecretServiceStore store(connection_, "svc");
    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {"", "secret service: an item needs name"},
        {std::string("a\0b", 3), "secret service: an item's name must be text"},
        {"\xff\xfe", "secret service: an item's name must be text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { store.save(c.name, bytes("hunter2")); }), c.reason);
        EXPECT_EQ(failureOf([&] { (void)store.load(c.name); }), c.reason);
        EXPECT_EQ(failureOf([&] { store.remove(c.name); }), c.reason);
    }
    EXPECT_EQ(failureOf([&] { SecretServiceStore(connection_, "").save("k", bytes("v")); }),
              "secret service: an item needs service");
    // The store still works after the refusals.
    store.save("k", bytes("v"));
    EXPECT_EQ(store.load("k"), bytes("v"));
}

TEST_F(KeyringStore, ConcurrentSavesAndLoadsFromSeveralThreads) {
    SecretServiceStore store(connection_, "svc");
    const SecretBytes a(3000, 'a');
    const SecretBytes b = randomBytes(5000, 3);
    store.save("shared", a);
    std::atomic<int> wrong{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "own-" + std::to_string(t);
            for (int i = 0; i < 10; ++i) {
                try {
                    store.save("shared", (i + t) % 2 ? a : b);
                    const auto value =
                        randomBytes(100 + static_cast<std::size_t>(i), static_cast<unsigned>(t * 100 + i));
                    store.save(own, value);
                    if (store.load(own) != value) ++wrong;
                    const auto shared = store.load("shared");
                    if (!shared || (*shared != a && *shared != b)) ++wrong;
                } catch (const PlatformError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failures, 0);
    const auto listed = keyring_.secretTool({"search", "--all", "service", "svc", "name", "shared"});
    EXPECT_EQ(countOf(listed, "label = "), 1u) << "one item under one name\n" << listed;
}

TEST_F(KeyringStore, ALockedCollectionIsAFailureNeverNothing) {
    SecretServiceStore store(connection_, "svc");
    store.save("identity.session", bytes("kept"));
    ASSERT_TRUE(keyring_.lockDefault());

    // No one can answer an unlock prompt here: the load fails instead of reading as signed out.
    EXPECT_EQ(failureOf([&] { (void)store.load("identity.session"); }), "secret service: the keyring is locked");
    const auto saving = failureOf([&] { store.save("identity.session", bytes("new")); });
    EXPECT_TRUE(saving.starts_with("secret service: ")) << saving;
    EXPECT_NE(saving.find("locked"), std::string::npos) << saving;
    EXPECT_EQ(failureOf([&] { connection_->ensureUnlocked(); }).rfind("secret service: the keyring stays locked", 0),
              0u);

    // Unlocked again (here by a restart with the password), the item is as it was.
    ASSERT_TRUE(keyring_.restart());
    EXPECT_EQ(store.load("identity.session"), bytes("kept"));
}

TEST_F(KeyringStore, AKilledKeyringGivesClearErrorsAndIsFoundAgainOnceBack) {
    SecretServiceStore store(connection_, "svc");
    store.save("identity.session", bytes("kept"));
    keyring_.kill();
    for (const auto& reason : {failureOf([&] { (void)store.load("identity.session"); }),
                               failureOf([&] { store.save("identity.session", bytes("new")); }),
                               failureOf([&] { store.remove("identity.session"); })}) {
        EXPECT_TRUE(reason.starts_with("secret service: the keyring does not answer: ")) << reason;
    }
    EXPECT_THROW(SecretServiceConnection::connect(), PlatformError);

    // The next call after the keyring is back opens a new session with it.
    ASSERT_TRUE(keyring_.restart());
    EXPECT_EQ(store.load("identity.session"), bytes("kept"));
    store.save("identity.session", bytes("after"));
    EXPECT_EQ(store.load("identity.session"), bytes("after"));
}

// The keyring dies while a call of ours waits for its answer (frozen, so the call is surely on its
// way): the bus answers for it with its bare "no reply", which must read as the keyring gone too.
TEST_F(KeyringStore, AKeyringThatDiesUnderACallGivesTheSameClearError) {
    SecretServiceStore store(connection_, "svc");
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"load", [&] { (void)store.load("identity.session"); }},
        {"save", [&] { store.save("identity.session", bytes("new")); }},
        {"remove", [&] { store.remove("identity.session"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.save("identity.session", bytes("kept"));
        KeyringCallWatch watch(keyring_);
        if (!watch.problem().empty()) GTEST_SKIP() << watch.problem();
        keyring_.freeze();
        auto failing = std::async(std::launch::async, [&] { return failureOf(c.call); });
        ASSERT_TRUE(watch.waitForCalls(1, std::chrono::seconds(10))) << "the call never reached the keyring";
        keyring_.kill();
        const auto reason = failing.get();
        EXPECT_TRUE(reason.starts_with("secret service: the keyring does not answer: ")) << reason;
        ASSERT_TRUE(keyring_.restart());
        EXPECT_EQ(store.load("identity.session"), bytes("kept"));
    }
}

TEST_F(KeyringStore, AHungKeyringIsGivenUpAfterThePatience) {
    auto patient = SecretServiceConnection::connect(std::chrono::milliseconds(1500));
    SecretServiceStore store(patient, "svc");
    store.save("k", bytes("kept"));
    keyring_.freeze();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { (void)store.load("k"); }), "secret service: the keyring did not answer in time");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_LT(waited, std::chrono::seconds(15)) << "given up by the patience, not by the bus's own time-out";
    // Once the keyring answers again, so does the store.
    keyring_.thaw();
    EXPECT_EQ(store.load("k"), bytes("kept"));
}

TEST(SecretServiceConnection, NoBusIsAPlatformError) {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = previous ? previous : "";
    for (const char* address : {"unix:path=/nonexistent/orbenvaile-bus", "nonsense"}) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        const auto reason = failureOf([&] { (void)SecretServiceConnection::connect(); });
        EXPECT_TRUE(reason.starts_with("secret service: ")) << reason;
        EXPECT_NE(reason, "secret service: ") << reason;
    }
    if (previous) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// A keyring manager shows what each item is for, never the program's own names for them.
TEST(SecretServiceLabels, ItemsAreLabelledInWords) {
    const struct {
        const char* service;
        const char* name;
        const char* label;
    } cases[] = {
        {"com.quellmark.orbenvaile.engine", "identity.session", "Orbenvaile sign-in"},
        {"com.quellmark.orbenvaile.engine", "connection-key", "Orbenvaile connection key of this computer"},
        {"com.quellmark.orbenvaile.engine", "password.access", "Orbenvaile own-devices password"},
        {"com.quellmark.orbenvaile.engine", "password.curtain", "Orbenvaile curtain password"},
        {"com.quellmark.orbenvaile.engine", "something.new", "Orbenvaile key"},
        {"com.quellmark.orbenvaile.engine.b", "identity.session", "Orbenvaile sign-in (copy \"b\")"},
        {"com.quellmark.orbenvaile.welkor-diagnostics", "user", "Orbenvaile error log sharing key"},
        {"com.welkor.analytics", "installation_id", "Orbenvaile usage data key"},
    };
    for (const auto& c : cases) {
        const std::string label = SecretServiceConnection::itemLabel(c.service, c.name);
        EXPECT_EQ(label, c.label) << c.service << " " << c.name;
        EXPECT_EQ(label.find("com."), std::string::npos) << label;
    }
}
