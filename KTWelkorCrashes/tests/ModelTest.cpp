// Configuration rules, the state document, the deduplication key and the sealed store.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "CrashHarness.hpp"

using namespace crashtest;
using nlohmann::json;

namespace {

WelkorCrashConfiguration valid() {
    WelkorCrashConfiguration c;
    c.endpoint = "https://telemetry.example.com";
    c.apiKey = std::string(32, 'k');
    c.bundleIdentifier = "com.quellmark.orbenvaile";
    c.noticeVersion = kNotice;
    c.keychainService = "com.welkor.crashes";
    return c;
}

bool passes(const WelkorCrashConfiguration& c) {
    try {
        c.validate();
        return true;
    } catch (const WelkorCrashError& e) {
        EXPECT_EQ(e, WelkorCrashError::invalidConfiguration());
        return false;
    }
}

}  // namespace

TEST(CrashConfiguration, ValidationTable) {
    const struct {
        const char* field;
        std::string value;
        bool ok;
    } cases[] = {
        {"endpoint", "https://telemetry.example.com", true},
        {"endpoint", "HTTPS://telemetry.example.com/", true},
        {"endpoint", "http://telemetry.example.com", false},
        {"endpoint", "https://telemetry.example.com/v1", false},
        {"endpoint", "https://ann@telemetry.example.com", false},
        {"endpoint", "https://ann:pw@telemetry.example.com", false},
        {"endpoint", "https://telemetry.example.com/?a=1", false},
        {"endpoint", "https://telemetry.example.com/#top", false},
        {"endpoint", "telemetry.example.com", false},
        {"apiKey", std::string(31, 'k'), false},
        {"apiKey", std::string(32, 'k'), true},
        // 32 user-perceived characters, each two code points: "e" and a combining acute.
        {"apiKey", [] { std::string s; for (int i = 0; i < 32; ++i) s += "e\xCC\x81"; return s; }(), true},
        {"apiKey", [] { std::string s; for (int i = 0; i < 31; ++i) s += "e\xCC\x81"; return s; }(), false},
        {"bundleIdentifier", "orbenvaile", false},
        {"bundleIdentifier", "com.quell-mark.orbenvaile", true},
        {"bundleIdentifier", "com..orbenvaile", false},
        {"bundleIdentifier", "com.quell_mark", false},
        {"noticeVersion", std::string(128, 'v'), true},
        {"noticeVersion", std::string(129, 'v'), false},
        {"noticeVersion", "notice v1", false},
        {"noticeVersion", "notice/v1", false},
        {"keychainService", "", false},
    };
    for (const auto& c : cases) {
        auto config = valid();
        const std::string field = c.field;
        if (field == "endpoint") config.endpoint = c.value;
        if (field == "apiKey") config.apiKey = c.value;
        if (field == "bundleIdentifier") config.bundleIdentifier = c.value;
        if (field == "noticeVersion") config.noticeVersion = c.value;
        if (field == "keychainService") config.keychainService = c.value;
        EXPECT_EQ(passes(config), c.ok) << field << " = " << c.value;
    }
}

TEST(CrashConfiguration, ErrorsTimestampsAndDropReasons) {
    EXPECT_EQ(WelkorCrashError::serverRejected(404), WelkorCrashError::serverRejected(404));
    EXPECT_FALSE(WelkorCrashError::serverRejected(404) == WelkorCrashError::serverRejected(500));
    EXPECT_FALSE(WelkorCrashError::serverRejected(404) == WelkorCrashError::invalidResponse());

    EXPECT_EQ(welkorTimestamp(std::string_view("2026-03-01T08:15:30.250Z")), 794'045'730.25);
    EXPECT_EQ(welkorTimestamp(std::string_view("2026-03-01T08:15:30Z")), 794'045'730.0);
    EXPECT_EQ(welkorTimestamp(std::string_view("2026-03-01T09:15:30+01:00")), 794'045'730.0);
    EXPECT_FALSE(welkorTimestamp(json(5)));
    EXPECT_FALSE(welkorTimestamp(json(nullptr)));
    EXPECT_FALSE(welkorTimestamp(json("2026-03-01")));
    EXPECT_EQ(welkorTimestampText(794'045'730.25), "2026-03-01T08:15:30.250Z");

    const auto reason = [](auto error) { return welkorCrashDropReason(std::make_exception_ptr(error)); };
    EXPECT_EQ(reason(WelkorCrashNormalizationError(WelkorCrashNormalizationError::Case::frameLimit)), "normalization.frame_limit");
    EXPECT_EQ(reason(KTWelkorLite::WelkorTransportError(7, "no connection")), "processing.url_error=7");
    EXPECT_EQ(reason(WelkorCrashError::serverRejected(503)), "processing.http_status=503");
    EXPECT_EQ(reason(WelkorCrashError::persistenceUnavailable()), "processing.persistence_unavailable");
    EXPECT_EQ(reason(std::runtime_error("x")), "processing.unknown");
}

TEST(CrashState, TheDefaultStateHasElevenKeys) {
    const auto encoded = json::parse(encodeState(WelkorCrashLocalState{}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"acknowledged", "deletionPending", "droppedReports", "enablePending", "enabled",
                                              "enrollmentAttempted", "generation", "reports", "retryCount", "revision",
                                              "withdrawalPending"}));
    EXPECT_EQ(encoded["enabled"], true);

    auto missing = encoded;
    missing.erase("generation");
    EXPECT_THROW(decodeState(missing.dump()), json::exception);
    auto extra = encoded;
    extra["later"] = 1;
    EXPECT_EQ(decodeState(extra.dump()), WelkorCrashLocalState{});

    WelkorCrashLocalState s;
    s.activatedAt = 123'456'789.123456;
    s.reports.push_back(report("crash", 1000.5, 1001.25));
    EXPECT_EQ(decodeState(encodeState(s)), s);
}

TEST(CrashState, DeduplicationKeys) {
    auto r = report("crash", 794'045'730.25, 794'045'800);
    r.appVersion.reset();
    r.buildNumber.reset();
    const auto key = r.deduplicationKey();
    EXPECT_EQ(std::count(key.begin(), key.end(), '|'), 5);
    EXPECT_EQ(key, "crash|" + r.digest + "|2026-03-01T08:15:30.250Z|2026-03-01T08:15:30.250Z||");
    auto again = r;
    again.reportID = "other";
    again.receivedAt += 60;
    EXPECT_EQ(again.deduplicationKey(), key);
    r.welkorUserID = "7c3a4f1e-0000-4000-8000-000000000001";
    EXPECT_EQ(r.deduplicationKey(), key + "|welkor_user_id=7c3a4f1e-0000-4000-8000-000000000001");
}

namespace {

struct Store {
    OrbenvaileEngine::platform::TempFolder folder{"crash-store"};
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 7);
    FileWelkorStateStorage make(std::vector<std::uint8_t> k = {}) {
        FileWelkorStateStorage::Options o;
        o.url = folder.path() / "services" / "crashes-v1.sealed";
        o.legacyURL = folder.path() / "crashes-v1.sealed";
        o.key = k.empty() ? key : k;
        o.maxPlaintext = 9'437'184;
        o.maxFileBytes = 9'537'184;
        o.checkDecodes = [](const std::string& t) { (void)decodeState(t); };
        o.replacementForDamagedLegacy = [] {
            WelkorCrashLocalState s;
            s.enabled = false;
            return encodeState(s);
        };
        o.unavailable = [] { return std::make_exception_ptr(WelkorCrashError::persistenceUnavailable()); };
        return FileWelkorStateStorage(std::move(o));
    }
};

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class F>
bool unavailable(F&& f) {
    try {
        f();
    } catch (const WelkorCrashError& e) {
        return e == WelkorCrashError::persistenceUnavailable();
    }
    return false;
}

}  // namespace

TEST(CrashStore, SizeLimits) {
    Store store;
    auto s = store.make();
    s.save(std::string(9'437'184, 'a'));
    const auto before = fileText(s.url());
    EXPECT_TRUE(unavailable([&] { s.save(std::string(9'437'185, 'b')); }));
    EXPECT_EQ(fileText(s.url()), before);
    EXPECT_EQ(s.load()->size(), 9'437'184u);

    std::ofstream(s.url(), std::ios::binary | std::ios::trunc) << std::string(9'537'185, 'x');
    EXPECT_TRUE(unavailable([&] { (void)s.load(); }));
}

TEST(CrashStore, DamagedFilesAreRefusedAndLeftAlone) {
    const auto damage = [](const std::string& sealed, int which) {
        std::string out = sealed;
        if (which == 0) out = out.substr(0, 27);
        if (which == 1) out[20] = static_cast<char>(out[20] ^ 1);
        return out;
    };
    for (int which : {0, 1, 2}) {
        Store store;
        auto s = store.make();
        s.save(encodeState(WelkorCrashLocalState{}));
        std::ofstream(s.url(), std::ios::binary | std::ios::trunc) << damage(fileText(s.url()), which);
        const auto kept = fileText(s.url());
        auto reader = which == 2 ? store.make(std::vector<std::uint8_t>(32, 9)) : store.make();
        EXPECT_TRUE(unavailable([&] { (void)reader.load(); })) << which;
        EXPECT_EQ(fileText(s.url()), kept) << which;
    }
}

TEST(CrashStore, LegacyMigrations) {
    {
        // A legacy file that opens is copied; the legacy file stays; later loads read the new one.
        Store store;
        auto s = store.make();
        WelkorCrashLocalState state;
        state.revision = 7;
        KTWelkorLite::SealedFile(s.legacyURL(), store.key, 9'437'184, 9'537'184).save(encodeState(state));
        EXPECT_EQ(decodeState(*s.load()), state);
        EXPECT_TRUE(std::filesystem::exists(s.url()));
        EXPECT_TRUE(std::filesystem::exists(s.legacyURL()));
        std::filesystem::remove(s.legacyURL());
        EXPECT_EQ(decodeState(*s.load()), state);
    }
    {
        // Sealed with another key: the default state with sharing off takes its place.
        Store store;
        auto s = store.make();
        KTWelkorLite::SealedFile(s.legacyURL(), std::vector<std::uint8_t>(32, 1), 9'437'184, 9'537'184)
            .save(encodeState(WelkorCrashLocalState{}));
        const auto state = decodeState(*s.load());
        EXPECT_FALSE(state.enabled);
        EXPECT_EQ(decodeState(*store.make().load()), state);
    }
    {
        // A legacy file that opens but is no state fails.
        Store store;
        auto s = store.make();
        KTWelkorLite::SealedFile(s.legacyURL(), store.key, 9'437'184, 9'537'184).save("{\"enabled\":true}");
        EXPECT_TRUE(unavailable([&] { (void)s.load(); }));
    }
}

TEST(CrashCreation, KeysSecretsAndMarkers) {
    {
        CrashWorld world;
        auto crashes = world.make();
        auto store = world.secrets.only();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->peek("crash-queue-key-v1")->size(), 32u);
        EXPECT_EQ(store->peek("crash-installation-secret-v1")->size(), 32u);
        const auto status = runBlocking(crashes->status());
        EXPECT_TRUE(status.crashEnabled);
        EXPECT_EQ(status.pendingReports, 0);
    }
    // Items of the wrong size, and markers with other texts, fail creation and stay as they are.
    const struct {
        const char* account;
        std::string value;
    } refused[] = {
        {"crash-queue-key-v1", std::string(31, 'k')},
        {"crash-installation-secret-v1", std::string(16, 's')},
        {"crash-rights-intent-v1", "Deletion"},
        {"crash-rights-intent-v1", "withdraw"},
    };
    for (const auto& c : refused) {
        CrashWorld world;
        (void)world.make();
        auto store = world.secrets.only();
        store->put(c.account, orbenvaile::testing::FakeSecretStore::bytes(c.value));
        EXPECT_TRUE(unavailable([&] { (void)world.make(); })) << c.account << " " << c.value;
        EXPECT_EQ(store->peek(c.account), orbenvaile::testing::FakeSecretStore::bytes(c.value));
    }
    {
        // A "deletion" marker: deletion pending and an empty queue, whatever the file says.
        CrashWorld world;
        auto crashes = world.make();
        runBlocking(crashes->configure());
        runBlocking(crashes->ingest(report("crash", world.nowValue() + 1, world.nowValue() + 2)));
        EXPECT_EQ(runBlocking(crashes->status()).pendingReports, 1);
        world.secrets.only()->put("crash-rights-intent-v1", orbenvaile::testing::FakeSecretStore::bytes("deletion"));
        crashes.reset();
        auto again = world.make();
        const auto status = runBlocking(again->status());
        EXPECT_TRUE(status.deletionPending);
        EXPECT_FALSE(status.crashEnabled);
        EXPECT_EQ(status.pendingReports, 0);
    }
    {
        // Two Keychain services: two stores and two files, one legacy place.
        CrashWorld world;
        (void)world.make();
        auto other = world.configuration();
        other.keychainService = "com.welkor.crashes.other";
        (void)WelkorCrashes::make(other, world.environment());
        EXPECT_EQ(world.secrets.stores.size(), 2u);
    }
}

TEST(CrashCreation, AStateThatCannotBeWrittenKeepsTheOldValues) {
    CrashWorld world;
    auto crashes = world.make();
    // The folder of the sealed file becomes a file: every save fails.
    const auto root = world.data.path() / "WelkorLite";
    std::filesystem::remove_all(root);
    std::ofstream(root) << "not a folder";
    EXPECT_TRUE(unavailable([&] { runBlocking(crashes->configure()); }));
    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_FALSE(state.enrollmentAttempted);
    EXPECT_FALSE(state.installationID);
}
