// The feed's signature, its items and the version order.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "Orbenvaile/updater/UpdateFeed.hpp"

namespace Orbenvaile::updater {
namespace {

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

struct Keys {
    std::string pk = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
    std::string sk = std::string(crypto_sign_SECRETKEYBYTES, '\0');
    Keys() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    }
    std::string sign(const std::string& document) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(document.data()), document.size(),
                             reinterpret_cast<const unsigned char*>(sk.data()));
        return base64(sig);
    }
};

nlohmann::json goodItem(std::string version) {
    return {{"version", version},
            {"displayVersion", "v" + version},
            {"archive", "https://u.example/" + version + ".zip"},
            {"size", 10},
            {"sha256", std::string(64, 'c')},
            {"page", "https://u.example/releases"}};
}

std::string envelope(const std::string& document, const std::string& signature) {
    return nlohmann::json{{"feed", document}, {"signature", signature}}.dump();
}

TEST(UpdateFeedTest, VersionsCompareNumberByNumber) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    const Row rows[] = {
        {"57", "57", 0},      {"58", "57", 1},       {"9", "10", -1},      {"1.10", "1.9", 1},
        {"1.0", "1", 0},      {"1.0.1", "1", 1},     {"007", "7", 0},      {"1.2b", "1.2a", 1},
        {"", "0", 0},         {"100000", "57", 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(compareVersions(r.a, r.b), r.expected) << r.a << " vs " << r.b;
        EXPECT_EQ(compareVersions(r.b, r.a), -r.expected) << r.b << " vs " << r.a;
    }
}

TEST(UpdateFeedTest, OnlyADocumentSignedByTheBuildsKeyIsRead) {
    const Keys keys, other;
    const std::string document = nlohmann::json{{"items", {goodItem("58")}}}.dump();
    struct Row {
        const char* what;
        std::string body;
        std::string key;
        FeedSignature signature;
        std::optional<int> error;
    };
    std::string tampered = document;
    tampered.replace(tampered.find("58"), 2, "59");
    const Row rows[] = {
        {"signed", envelope(document, keys.sign(document)), base64(keys.pk), FeedSignature::verified, std::nullopt},
        {"another key", envelope(document, other.sign(document)), base64(keys.pk), FeedSignature::failed, 2002},
        {"document changed after signing", envelope(tampered, keys.sign(document)), base64(keys.pk),
         FeedSignature::failed, 2002},
        {"signature not base64", envelope(document, "***"), base64(keys.pk), FeedSignature::failed, 2002},
        {"signature cut short", envelope(document, keys.sign(document).substr(0, 40)), base64(keys.pk),
         FeedSignature::failed, 2002},
        {"no signature", nlohmann::json{{"feed", document}}.dump(), base64(keys.pk), FeedSignature::failed, 2002},
        {"not JSON", "<rss/>", base64(keys.pk), FeedSignature::failed, 2002},
        {"build key malformed", envelope(document, keys.sign(document)), "a2V5", FeedSignature::failed, 2002},
        {"signed but not a feed", envelope("[1]", keys.sign("[1]")), base64(keys.pk), FeedSignature::verified, 2001},
        {"too large", std::string(maxFeedBytes + 1, ' '), base64(keys.pk), FeedSignature::notChecked, 2001},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const FeedReading reading = readFeed(r.body, r.key);
        EXPECT_EQ(reading.signature, r.signature);
        EXPECT_EQ(reading.error ? std::optional<int>(reading.error->code) : std::nullopt, r.error);
        EXPECT_EQ(reading.items.size(), r.error ? 0u : 1u);
    }
}

TEST(UpdateFeedTest, MalformedItemsAreLeftOutAndTheNewestNewerOneIsChosen) {
    const Keys keys;
    auto http = goodItem("70");
    http["archive"] = "http://u.example/70.zip";
    auto noSize = goodItem("71");
    noSize.erase("size");
    auto negative = goodItem("72");
    negative["size"] = -1;
    auto huge = goodItem("73");
    huge["size"] = maxArchiveBytes + 1;
    auto badHash = goodItem("74");
    badHash["sha256"] = std::string(64, 'C');
    auto emptyVersion = goodItem("75");
    emptyVersion["version"] = "";
    const std::string document =
        nlohmann::json{{"items", {goodItem("56"), goodItem("60"), http, noSize, negative, huge, badHash,
                                  emptyVersion, goodItem("58"), "text"}}}
            .dump();
    const FeedReading reading = readFeed(envelope(document, keys.sign(document)), base64(keys.pk));
    ASSERT_FALSE(reading.error);
    std::vector<std::string> versions;
    for (const auto& i : reading.items) versions.push_back(i.version);
    EXPECT_EQ(versions, (std::vector<std::string>{"56", "60", "58"}));

    EXPECT_EQ(newestUpdate(reading.items, "57")->version, "60");
    EXPECT_EQ(newestUpdate(reading.items, "59")->displayVersion, "v60");
    EXPECT_FALSE(newestUpdate(reading.items, "60"));
    EXPECT_FALSE(newestUpdate({}, "1"));
}

}  // namespace
}  // namespace Orbenvaile::updater
