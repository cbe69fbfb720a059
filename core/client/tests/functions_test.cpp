#include "orbenvaile/client/functions/free_functions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/wire/base64.hpp"

namespace orbenvaile::client::functions {
namespace {

using model::EngineError;
using model::PlatformError;

Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string to_hex(ByteView bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// A secret store whose reads and writes can be made to fail, counting its writes.
struct TestStore {
    std::map<std::string, Bytes, std::less<>> items;
    bool refuse_load = false;
    bool refuse_save = false;
    bool refuse_remove = false;
    int saves = 0;
    // What a load returns after a refused save: another process's value.
    std::optional<Bytes> appears_after_failed_save;

    static PlatformError failure(const char* reason) { return PlatformError{PlatformError::Failed{reason}}; }

    Result<std::optional<Bytes>, PlatformError> load(std::string_view name) {
        if (refuse_load) return Err(failure("locked"));
        const auto it = items.find(name);
        if (it == items.end()) return std::optional<Bytes>();
        return std::optional<Bytes>(it->second);
    }
    Status<PlatformError> save(std::string_view name, ByteView value) {
        ++saves;
        if (refuse_save) {
            if (appears_after_failed_save) items.insert_or_assign(std::string(name), *appears_after_failed_save);
            return Err(failure("disk full"));
        }
        items.insert_or_assign(std::string(name), Bytes(value.begin(), value.end()));
        return Ok{};
    }
    Status<PlatformError> remove(std::string_view name) {
        if (refuse_remove) return Err(failure("no delete"));
        items.erase(std::string(name));
        return Ok{};
    }
};

const RandomFill kFailingRandom = [](std::span<std::uint8_t>) { return false; };

std::string engine_reason(const EngineError& e) {
    if (const auto* p = std::get_if<EngineError::Platform>(&e.value)) return p->reason;
    return "(not Platform)";
}

// --- Heartbeats, ids and codes -------------------------------------------------------------

TEST(FreeFunctions, DecodeHeartbeat) {
    struct Case {
        Bytes datagram;
        std::optional<std::uint32_t> frame;
    };
    const Case cases[] = {
        {{2, 0, 0, 0, 0, 0, 1, 0}, 256},
        {{2, 9, 9, 9, 0xff, 0xff, 0xff, 0xff}, 4294967295u},  // bytes 1 to 3 are not looked at
        {{2, 0, 0, 0, 0, 0, 0, 7, 99}, 7},                     // a ninth byte is ignored
        {{2, 0, 0, 0, 0, 0, 1}, std::nullopt},
        {{1, 0, 0, 0, 0, 0, 1, 0}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = decode_heartbeat(c.datagram);
        if (c.frame) {
            ASSERT_TRUE(got.ok()) << to_hex(c.datagram);
            EXPECT_EQ(*got, *c.frame);
        } else {
            ASSERT_FALSE(got.ok()) << to_hex(c.datagram);
            EXPECT_TRUE(std::holds_alternative<EngineError::Malformed>(got.error().value));
        }
    }
    EXPECT_EQ(heartbeat_round_trip(0), 0u);
    EXPECT_EQ(heartbeat_round_trip(4294967295u), 4294967295u);
    EXPECT_EQ(heartbeat_round_trip(256), 256u);
}

TEST(FreeFunctions, FixedValuesAndDeviceIds) {
    EXPECT_EQ(core_version(), "0.1.0");
    EXPECT_EQ(recent_sign_in_ms(), 240000);
    EXPECT_EQ(device_id({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto signer = software_signer();
    const auto id = device_id(signer->public_key());
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{64}"));
}

TEST(FreeFunctions, CallIds) {
    const auto a = new_call_id();
    EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(a, new_call_id());
    const RandomFill counting = [](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17);
        return true;
    };
    EXPECT_EQ(new_call_id(counting), "00112233445566778899aabbccddeeff");
    // A failing random source never yields a guessable all-zero id.
    EXPECT_THROW(new_call_id(kFailingRandom), RandomUnavailable);
    try {
        (void)new_call_id(kFailingRandom);
    } catch (const RandomUnavailable& e) {
        EXPECT_STREQ(e.what(), "the system random generator is available");
    }
}

TEST(FreeFunctions, GuestCodes) {
    for (int i = 0; i < 200; ++i) {
        const auto code = new_guest_code();
        ASSERT_THAT(code, ::testing::MatchesRegex("[a-hjkmnp-z2-9]{4}-[a-hjkmnp-z2-9]{4}"));
    }
    // Bytes of 248 and above are drawn again; the others map modulo 31.
    std::vector<std::uint8_t> script = {248, 255, 0, 30, 31, 247, 62, 249, 1, 2, 3};
    std::size_t next = 0;
    const RandomFill scripted = [&](std::span<std::uint8_t> out) {
        for (auto& b : out) b = script.at(next++);
        return true;
    };
    EXPECT_EQ(new_guest_code(scripted), "a9a9-abcd");
    EXPECT_EQ(next, script.size());
    EXPECT_THROW(new_guest_code(kFailingRandom), RandomUnavailable);
}

TEST(FreeFunctions, ParseGuestCode) {
    const Bytes id32(32, 0xab);
    const std::string b64_32 = "q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=";
    struct Case {
        std::string text;
        std::string code;
        std::optional<Bytes> host_id;
    };
    const Case cases[] = {
        {" \t abcd-efgh\n\u00a0", "abcd-efgh", std::nullopt},  // white space trimmed, also no-break space
        {"abcd-efgh@" + b64_32, "abcd-efgh", id32},
        {"  ABCD-efgh@" + b64_32 + " ", "ABCD-efgh", id32},  // not lower-cased or checked
        {"abcd-efgh@" + wire::base64::encode(Bytes(31, 0xab)), "abcd-efgh", std::nullopt},
        {"abcd-efgh@" + wire::base64::encode(Bytes(33, 0xab)), "abcd-efgh", std::nullopt},
        {"abcd-efgh@q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s", "abcd-efgh", std::nullopt},  // padding missing
        {"abcd-efgh@not base64!", "abcd-efgh", std::nullopt},
        {"abcd-efgh@" + b64_32 + "@x", "abcd-efgh", std::nullopt},  // split at the first "@"
        {"ab cd@", "ab cd", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parts = parse_guest_code(c.text);
        EXPECT_EQ(parts.code, c.code) << c.text;
        EXPECT_EQ(parts.host_id, c.host_id) << c.text;
    }
}

std::string describe(const std::optional<model::LinkTarget>& target) {
    if (!target) return "-";
    if (const auto* call = std::get_if<model::LinkTarget::Call>(&target->value)) return "Call:" + call->who;
    return "Mac:" + std::get<model::LinkTarget::Mac>(target->value).name;
}

TEST(FreeFunctions, ParseLink) {
    const std::string n254(254, 'n');
    const std::string n255(255, 'n');
    const std::pair<std::string, std::string> cases[] = {
        {"orbenvaile://call?who=pat", "Call:pat"},
        {"orbenvaile://mac?name=Studio", "Mac:Studio"},
        {"ORBENVAILE://CALL?who=PAT", "Call:PAT"},              // scheme and host in any case
        {"OrbEnvaile://Mac?name=x", "Mac:x"},
        {"orbenvaile://call?WHO=pat", "-"},                     // the parameter name is exact
        {"orbenvaile:call?who=pat", "-"},                       // no "//"
        {"orbenvaile:/call?who=pat", "-"},
        {"orbenvail://call?who=pat", "-"},
        {"orbenvaile//call?who=pat", "-"},                      // no ":"
        {"orbenvaile://mac/some/path?name=Studio", "Mac:Studio"},  // a path is ignored
        {"orbenvaile://mac?name=Studio#frag", "Mac:Studio"},    // a fragment is cut off
        {"orbenvaile://mac#?name=Studio", "-"},                 // the query was in the fragment
        {"orbenvaile://call?who=Pat%20Lee", "Call:Pat Lee"},
        {"orbenvaile://call?who=%50at", "Call:Pat"},
        {"orbenvaile://call?who=Pat+Lee", "Call:Pat+Lee"},      // "+" is not a space
        {"orbenvaile://call?who=Pat%2", "-"},                   // "%" with one hex digit
        {"orbenvaile://call?who=Pat%4g", "-"},
        {"orbenvaile://call?who=%20%20Pat%09%20", "Call:Pat"},  // spaces and tabs trimmed
        {"orbenvaile://call?who=%C2%A0Pat", "Call:Pat"},        // a no-break space is a space separator
        {"orbenvaile://call?who=%20%20", "-"},
        {"orbenvaile://call?who=Pat%0ALee", "-"},               // line feed inside
        {"orbenvaile://call?who=Pat%09Lee", "-"},               // tab inside
        {"orbenvaile://call?who=Pat%E2%80%8BLee", "-"},         // format character inside
        {"orbenvaile://call?who=Pat%E2%80%A8Lee", "-"},         // line separator inside
        {"orbenvaile://call?who=%FF", "-"},                     // not UTF-8
        {"orbenvaile://call?who=first&who=second", "Call:first"},
        {"orbenvaile://call?who=&who=second", "-"},             // the first decides, even empty
        {"orbenvaile://call?%zz=x&who=pat", "Call:pat"},        // an undecodable key is skipped
        {"orbenvaile://call?w%68o=pat", "Call:pat"},            // keys are decoded too
        {"orbenvaile://call?who", "-"},                         // no "="
        {"orbenvaile://call?who=a=b", "Call:a=b"},              // split at the first "="
        {"orbenvaile://call", "-"},                             // no query
        {"orbenvaile://call?name=pat", "-"},
        {"orbenvaile://mac?who=pat", "-"},
        {"orbenvaile://phone?who=pat", "-"},
        {"orbenvaile://call?who=" + n254, "Call:" + n254},
        {"orbenvaile://call?who=" + n255, "-"},
        {"orbenvaile://call?who=Pat Lee", "-"},                 // a space anywhere
        {" orbenvaile://call?who=pat", "-"},
        {std::string("orbenvaile://call?who=pat") + "\x7f", "-"},          // DEL
        {std::string("orbenvaile://call?who=pat") + "\xc2\x85", "-"},    // NEL, a control character
        {std::string("orbenvaile://call?who=pat") + "\xe3\x80\x80", "-"},  // ideographic space
        {"", "-"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(describe(parse_link(url)), expected) << url;
    // 254 characters counted as characters, not bytes.
    std::string wide;
    for (int i = 0; i < 254; ++i) wide += "%C3%A9";
    EXPECT_EQ(describe(parse_link("orbenvaile://mac?name=" + wide)).size(), 4 + 254 * 2);
    EXPECT_EQ(describe(parse_link("orbenvaile://mac?name=" + wide + "%C3%A9")), "-");
}

// --- Passwords ----------------------------------------------------------------------------

TEST(FreeFunctions, CurtainPasswordLifecycle) {
    TestStore store;
    EXPECT_FALSE(*curtain_password_is_set(store));
    EXPECT_FALSE(curtain_password_matches(store, ""));
    ASSERT_TRUE(set_curtain_password(store, "hunter2").ok());
    EXPECT_TRUE(*curtain_password_is_set(store));
    EXPECT_FALSE(*own_devices_password_is_set(store));
    EXPECT_TRUE(curtain_password_matches(store, "hunter2"));
    EXPECT_FALSE(curtain_password_matches(store, "hunter3"));
    EXPECT_FALSE(curtain_password_matches(store, ""));

    const std::string record = std::string(as_text(store.items.at("password.curtain")));
    EXPECT_THAT(record, ::testing::StartsWith(R"({"cost":{"memory_kib":19456,"iterations":2},"salt":[)"));
    EXPECT_THAT(record, ::testing::Not(::testing::HasSubstr(" ")));

    ASSERT_TRUE(set_curtain_password(store, "").ok());
    EXPECT_EQ(store.items.count("password.curtain"), 0u);
    EXPECT_FALSE(*curtain_password_is_set(store));
    EXPECT_FALSE(curtain_password_matches(store, "hunter2"));
    EXPECT_FALSE(curtain_password_matches(store, ""));
}

// Both records hold the hash of the password's bytes as typed. The curtain tries what is typed
// as it is, then in its NFC form: a password set in NFC is taken in either spelling.
TEST(FreeFunctions, PasswordsAreKeptAsTypedAndTheCurtainAlsoTriesTheNfcForm) {
    const std::string composed = "caf\u00e9 noir";
    const std::string decomposed = "cafe\u0301 noir";
    struct Case {
        const char* name;
        std::string set;
        std::string typed;
        bool matches;
    };
    const Case cases[] = {
        {"set in NFC, typed the same", composed, composed, true},
        {"set in NFC, typed decomposed", composed, decomposed, true},
        {"set decomposed, typed the same", decomposed, decomposed, true},
        {"set decomposed, typed in NFC", decomposed, composed, false},
        {"the accent is part of it", composed, "cafe noir", false},
    };
    for (const auto& c : cases) {
        TestStore store;
        ASSERT_TRUE(set_curtain_password(store, c.set).ok()) << c.name;
        EXPECT_EQ(curtain_password_matches(store, c.typed), c.matches) << c.name;
    }

    TestStore store;
    ASSERT_TRUE(set_curtain_password(store, decomposed).ok());
    ASSERT_TRUE(set_own_devices_password(store, decomposed).ok());
    for (const char* name : {"password.curtain", "password.access"}) {
        const auto record = session::password::decode_record(as_text(store.items.at(name)));
        ASSERT_TRUE(record.ok()) << name;
        const auto expected = session::password::hash(decomposed, record->salt, record->cost);
        ASSERT_TRUE(expected.ok()) << name;
        EXPECT_TRUE(crypto::equal_ct(expected->view(), record->hash.view())) << name;
    }
}

TEST(FreeFunctions, OwnDevicesPasswordAndFailures) {
    TestStore store;
    ASSERT_TRUE(set_own_devices_password(store, "open sesame").ok());
    EXPECT_TRUE(*own_devices_password_is_set(store));
    const Bytes kept = store.items.at("password.access");

    // Failures keep the record there as it was and name the step.
    store.refuse_save = true;
    auto saved = set_own_devices_password(store, "other");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(engine_reason(saved.error()), "secret store: disk full");
    store.refuse_save = false;
    store.refuse_remove = true;
    auto removed = set_own_devices_password(store, "");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(engine_reason(removed.error()), "secret store: no delete");
    auto no_random = set_own_devices_password(store, "other", kFailingRandom);
    ASSERT_FALSE(no_random.ok());
    EXPECT_EQ(engine_reason(no_random.error()), "secret store: the system random generator is available");
    EXPECT_EQ(store.items.at("password.access"), kept);

    store.refuse_load = true;
    auto refused = own_devices_password_is_set(store);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(engine_reason(refused.error()), "secret store: locked");
    EXPECT_FALSE(curtain_password_matches(store, "open sesame"));
}

TEST(FreeFunctions, DamagedRecordsCountAsNotSet) {
    const std::string salt = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
    std::string hash32 = "[";
    for (int i = 0; i < 32; ++i) hash32 += (i ? ",1" : "1");
    hash32 += "]";
    const std::string hash31 = "[" + hash32.substr(3);
    const auto record = [&](int memory, int iterations, const std::string& hash) {
        const std::string json = R"({"cost":{"memory_kib":)" + std::to_string(memory) + R"(,"iterations":)" +
                                 std::to_string(iterations) + R"(},"salt":)" + salt + R"(,"hash":)" + hash + "}";
        return std::optional<Bytes>(Bytes(json.begin(), json.end()));
    };
    EXPECT_TRUE(password_record_is_set(record(8, 1, hash32)));
    EXPECT_FALSE(password_record_is_set(record(7, 2, hash32)));
    EXPECT_FALSE(password_record_is_set(record(19456, 0, hash32)));
    EXPECT_FALSE(password_record_is_set(record(19456, 2, hash31)));
    EXPECT_FALSE(password_record_is_set(std::optional<Bytes>(Bytes{'{', '}'})));
    EXPECT_FALSE(password_record_is_set(std::nullopt));
    EXPECT_FALSE(password_record_matches(record(7, 2, hash32), ""));
    EXPECT_FALSE(password_record_matches(record(8, 0, hash32), ""));
}

// A damaged record can name any cost; the curtain check derives only within the bounds the host
// allows, so even the right password with a true hash at such a cost does not match.
TEST(FreeFunctions, CurtainCheckDerivesOnlyWithinTheCostBounds) {
    const Bytes salt(16, 7);
    const auto record = [&](session::password::Cost cost) {
        session::password::Record r;
        r.cost = cost;
        r.salt = salt;
        r.hash = *session::password::hash("pw", salt, cost);
        const std::string json = session::password::encode_record(r);
        return std::optional<Bytes>(Bytes(json.begin(), json.end()));
    };
    EXPECT_TRUE(password_record_matches(record({8, 10}), "pw"));
    EXPECT_FALSE(password_record_matches(record({8, 11}), "pw"));
    // 4 GiB and 2^32 - 1 passes are refused before any derivation starts.
    std::string huge = R"({"cost":{"memory_kib":4294967295,"iterations":4294967295},"salt":[1],"hash":[1]})";
    EXPECT_FALSE(password_record_matches(Bytes(huge.begin(), huge.end()), "pw"));
}

// --- Software keys ------------------------------------------------------------------------

// RFC 6979, appendix A.2.5: P-256 with SHA-256.
TEST(SoftwareSigner, DeterministicSignatureVectors) {
    const Bytes key = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const auto signer = software_signer_from_scalar(key);
    ASSERT_TRUE(signer);
    EXPECT_EQ(to_hex(signer->public_key()),
              "04"
              "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    const std::pair<const char*, const char*> vectors[] = {
        {"sample",
         "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"test",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
    for (const auto& [message, signature] : vectors) {
        const auto sig = signer->sign(as_bytes(message));
        EXPECT_EQ(to_hex(sig), signature) << message;
        EXPECT_TRUE(crypto::p256_verify(signer->public_key(), as_bytes(message), sig));
    }
}

TEST(SoftwareSigner, KeysAndSignatures) {
    const auto signer = software_signer();
    ASSERT_TRUE(signer);
    const Bytes pub = signer->public_key();
    ASSERT_EQ(pub.size(), 65u);
    EXPECT_EQ(pub[0], 4);
    EXPECT_EQ(signer->public_key(), pub);
    const auto once = signer->sign(as_bytes("hello"));
    EXPECT_EQ(once.size(), 64u);
    EXPECT_EQ(signer->sign(as_bytes("hello")), once);
    EXPECT_TRUE(crypto::p256_verify(pub, as_bytes("hello"), once));
    const auto empty = signer->sign({});
    EXPECT_TRUE(crypto::p256_verify(pub, {}, empty));
    EXPECT_NE(software_signer()->public_key(), pub);
    EXPECT_THROW((void)software_signer(kFailingRandom), RandomUnavailable);

    const Bytes order = hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    Bytes one32(32, 0);
    one32.back() = 1;
    Bytes one24(24, 0);
    one24.back() = 1;
    EXPECT_FALSE(software_signer_from_scalar(Bytes(32, 0)));
    EXPECT_FALSE(software_signer_from_scalar(order));
    EXPECT_FALSE(software_signer_from_scalar(Bytes(23, 1)));
    EXPECT_FALSE(software_signer_from_scalar(Bytes(33, 1)));
    EXPECT_FALSE(software_signer_from_scalar(Bytes(24, 0)));
    Bytes below_order = order;
    below_order.back() -= 1;
    EXPECT_TRUE(software_signer_from_scalar(below_order));
    ASSERT_TRUE(software_signer_from_scalar(one32));
    ASSERT_TRUE(software_signer_from_scalar(one24));
    EXPECT_EQ(software_signer_from_scalar(one24)->public_key(), software_signer_from_scalar(one32)->public_key());
}

TEST(ConnectionIdentity, MadeOnceThenKept) {
    TestStore store;
    const auto first = connection_identity(store);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(store.items.at("connection-key").size(), 32u);
    const auto second = connection_identity(store);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*first)->public_key(), (*second)->public_key());
    EXPECT_EQ(store.saves, 1);

    TestStore other;
    EXPECT_NE((*connection_identity(other))->public_key(), (*first)->public_key());
}

TEST(ConnectionIdentity, FailuresAndAnotherProcesssKey) {
    TestStore not_a_key;
    not_a_key.items["connection-key"] = Bytes(16, 7);
    auto bad = connection_identity(not_a_key);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(std::get<PlatformError::Failed>(bad.error().value).reason, "the saved connection key is not a key");
    EXPECT_EQ(not_a_key.items.at("connection-key"), Bytes(16, 7));
    EXPECT_EQ(not_a_key.saves, 0);

    TestStore locked;
    locked.refuse_load = true;
    auto refused = connection_identity(locked);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::get<PlatformError::Failed>(refused.error().value).reason, "locked");
    EXPECT_EQ(locked.saves, 0);

    // The save fails because another process got there first: its key is adopted.
    Bytes theirs(32, 0);
    theirs.back() = 5;
    TestStore racing;
    racing.refuse_save = true;
    racing.appears_after_failed_save = theirs;
    auto adopted = connection_identity(racing);
    ASSERT_TRUE(adopted.ok());
    EXPECT_EQ((*adopted)->public_key(), software_signer_from_scalar(theirs)->public_key());

    racing.items.clear();
    racing.appears_after_failed_save = Bytes(3, 1);
    auto racing_bad = connection_identity(racing);
    ASSERT_FALSE(racing_bad.ok());
    EXPECT_EQ(std::get<PlatformError::Failed>(racing_bad.error().value).reason, "the saved connection key is not a key");

    TestStore full;
    full.refuse_save = true;
    auto unsaved = connection_identity(full);
    ASSERT_FALSE(unsaved.ok());
    EXPECT_EQ(std::get<PlatformError::Failed>(unsaved.error().value).reason, "disk full");

    TestStore empty;
    EXPECT_THROW((void)connection_identity(empty, kFailingRandom), RandomUnavailable);
    EXPECT_TRUE(empty.items.empty());
}

}  // namespace
}  // namespace orbenvaile::client::functions
