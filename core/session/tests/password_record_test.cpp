#include "orbenvaile/session/password_record.hpp"

#include <gtest/gtest.h>

#include "orbenvaile/session/password_forms.hpp"
#include "orbenvaile/session/proofs.hpp"

namespace orbenvaile::session::password {
namespace {

const std::string kSalt = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
const std::string kHash32 = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]";
const std::string kHash31 = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]";

std::string record_text(const std::string& cost, const std::string& salt = kSalt, const std::string& hash = kHash32) {
    return "{\"cost\":" + cost + ",\"salt\":" + salt + ",\"hash\":" + hash + "}";
}
const std::string kCost = "{\"memory_kib\":19456,\"iterations\":2}";

TEST(PasswordRecord, ReadsOnlyTheStoredLayout) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"the written layout", record_text(kCost), true},
        {"spaces around", "  " + record_text(kCost) + "\n ", true},
        {"a fourth key is skipped", "{\"note\":[\"x\"]," + record_text(kCost).substr(1), true},
        {"another key in cost", record_text("{\"memory_kib\":8,\"iterations\":1,\"lanes\":4}"), true},
        {"cost out of every bound still reads", record_text("{\"memory_kib\":4294967295,\"iterations\":0}"), true},
        {"missing cost", "{\"salt\":" + kSalt + ",\"hash\":" + kHash32 + "}", false},
        {"missing iterations", record_text("{\"memory_kib\":8}"), false},
        {"cost given twice", "{\"cost\":" + kCost + "," + record_text(kCost).substr(1), false},
        {"iterations given twice", record_text("{\"memory_kib\":8,\"iterations\":1,\"iterations\":2}"), false},
        {"hash given twice", record_text(kCost).substr(0, record_text(kCost).size() - 1) + ",\"hash\":" + kHash32 + "}",
         false},
        {"an other key given twice is skipped", "{\"note\":1,\"note\":2," + record_text(kCost).substr(1), true},
        {"repeats inside a skipped value", "{\"note\":{\"cost\":1,\"cost\":2,\"x\":[{\"y\":1,\"y\":2}]}," +
                                               record_text(kCost).substr(1),
         true},
        {"an other key in cost given twice", record_text("{\"memory_kib\":8,\"lanes\":1,\"lanes\":2,\"iterations\":1}"),
         true},
        {"memory above u32", record_text("{\"memory_kib\":4294967296,\"iterations\":1}"), false},
        {"negative memory", record_text("{\"memory_kib\":-8,\"iterations\":1}"), false},
        {"salt as base64", record_text(kCost, "\"AQIDBAUGBwgJCgsMDQ4PEA==\""), false},
        {"byte above 255", record_text(kCost, "[1,256]"), false},
        {"negative byte", record_text(kCost, "[-1]"), false},
        {"fraction", record_text(kCost, "[1.5]"), false},
        {"string byte", record_text(kCost, "[\"1\"]"), false},
        {"trailing text", record_text(kCost) + "x", false},
        {"not an object", "[1,2]", false},
        {"not JSON", "password", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_record(c.text).ok(), c.reads) << c.name;
}

TEST(PasswordRecord, WritesCompactJsonInKeyOrder) {
    Record r;
    r.cost = {19456, 2};
    r.salt = {0, 255, 7};
    const Bytes h = {1, 2};
    r.hash = crypto::SecretBytes(ByteView(h));
    EXPECT_EQ(encode_record(r), "{\"cost\":{\"memory_kib\":19456,\"iterations\":2},\"salt\":[0,255,7],\"hash\":[1,2]}");
    const auto back = decode_record(encode_record(r));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->cost, r.cost);
    EXPECT_EQ(back->salt, r.salt);
    EXPECT_TRUE(crypto::equal_ct(back->hash.view(), r.hash.view()));
}

TEST(PasswordRecord, HashChecksAndRefusals) {
    const Bytes salt(16, 7);
    const Cost cheap{8, 1};
    auto made = hash(" secret ", salt, cheap);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->size(), 32u);
    Record r{cheap, salt, std::move(*made)};
    EXPECT_TRUE(matches(r, " secret "));
    EXPECT_FALSE(matches(r, "secret"));  // spaces are part of the password
    EXPECT_FALSE(matches(r, ""));

    const auto low_memory = hash("x", salt, {4, 1});
    ASSERT_FALSE(low_memory.ok());
    EXPECT_EQ(low_memory.error().rfind("password parameters: ", 0), 0u);
    const auto no_passes = hash("x", salt, {8, 0});
    ASSERT_FALSE(no_passes.ok());
    EXPECT_EQ(no_passes.error().rfind("password parameters: ", 0), 0u);
    r.cost = {4, 1};
    EXPECT_FALSE(matches(r, " secret "));
}

// Canonically equal texts have one NFC form; what is not UTF-8 is left as it came. A typed text
// is checked as typed first, then in that form when it differs.
TEST(PasswordRecord, NormalisedFormAndCheckForms) {
    struct Case {
        const char* name;
        std::string typed;
        std::string normal;
    };
    const Case cases[] = {
        {"ASCII", " hunter2 ", " hunter2 "},
        {"e and a combining acute", "cafe\u0301", "caf\u00e9"},
        {"already composed", "caf\u00e9", "caf\u00e9"},
        {"Hangul jamo", "\u1100\u1161", "\uac00"},
        {"two marks put in order", "a\u0307\u0323", "\u1ea1\u0307"},
        {"ill-formed UTF-8", "caf\xc3", "caf\xc3"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as_text(normalize(c.typed).view()), c.normal) << c.name;
        const auto forms = check_forms(c.typed);
        ASSERT_EQ(forms.size(), c.typed == c.normal ? 1u : 2u) << c.name;
        EXPECT_EQ(as_text(forms.front().view()), c.typed) << c.name;
        EXPECT_EQ(as_text(forms.back().view()), c.normal) << c.name;
    }
}

// A record holds the hash of the bytes as typed, and a viewer derives from the bytes as typed, so
// a record and a derivation from the same typing agree whatever the spelling.
TEST(PasswordRecord, RecordsAndDerivationsTakeTheBytesAsTyped) {
    const std::string composed = "caf\u00e9 noir";
    const std::string decomposed = "cafe\u0301 noir";
    for (const auto& typed : {decomposed, composed}) {
        const Bytes salt(kSaltLength, 0x42);
        const auto record = make_record(typed, salt);
        ASSERT_TRUE(record.ok());
        const auto expected = hash(typed, salt, kCurrentCost);
        ASSERT_TRUE(expected.ok());
        EXPECT_TRUE(crypto::equal_ct(record->hash.view(), expected->view())) << typed;
        const auto prs = derive_prs(as_bytes(typed), salt, kCurrentCost.memory_kib, kCurrentCost.iterations);
        ASSERT_TRUE(prs.has_value());
        EXPECT_TRUE(crypto::equal_ct(prs->view(), expected->view())) << typed;
    }
}

TEST(PasswordRecord, NewRecordsTakeTheCurrentCostAndAFreshSalt) {
    const auto a = make_record("pw");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->cost, kCurrentCost);
    EXPECT_EQ(a->salt.size(), 16u);
    EXPECT_TRUE(is_set(encode_record(*a)));
    EXPECT_TRUE(matches(*a, "pw"));
}

TEST(PasswordRecord, IsSetAndTheOwnDevicesLoad) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool set;
        const char* load_error;  // nullptr: loads
        bool loads_a_record;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, nullptr, false},
        {"usable", record_text(kCost), true, nullptr, true},
        {"another cost", record_text("{\"memory_kib\":65536,\"iterations\":3}"), true, nullptr, true},
        {"memory 4", record_text("{\"memory_kib\":4,\"iterations\":2}"), false, nullptr, true},
        {"hash of 31", record_text(kCost, kSalt, kHash31), false, "the own-devices password's record is cut", false},
        {"not JSON", std::string("{"), false, "the own-devices password's record: not a JSON value", false},
        {"no cost", "{\"salt\":[],\"hash\":" + kHash32 + "}", false,
         "the own-devices password's record: missing field `cost`", false},
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> view =
            c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt;
        EXPECT_EQ(is_set(view), c.set) << c.name;
        const auto loaded = read_own_devices_record(view);
        if (c.load_error) {
            ASSERT_FALSE(loaded.ok()) << c.name;
            EXPECT_EQ(loaded.error(), c.load_error) << c.name;
        } else {
            ASSERT_TRUE(loaded.ok()) << c.name;
            EXPECT_EQ(loaded->has_value(), c.loads_a_record) << c.name;
        }
    }
}

TEST(PasswordRecord, CostBoundsForChecks) {
    EXPECT_TRUE(cost_in_bounds({8, 1}));
    EXPECT_TRUE(cost_in_bounds({262144, 10}));
    EXPECT_FALSE(cost_in_bounds({7, 1}));
    EXPECT_FALSE(cost_in_bounds({262145, 1}));
    EXPECT_FALSE(cost_in_bounds({8, 0}));
    EXPECT_FALSE(cost_in_bounds({8, 11}));
}

}  // namespace
}  // namespace orbenvaile::session::password
