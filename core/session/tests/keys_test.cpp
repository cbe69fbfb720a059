#include "orbenvaile/session/keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbenvaile::session {
namespace {

using crypto::Hash32;
using crypto::Secret;

std::string to_hex(ByteView b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
    std::array<std::uint8_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(first + i);
    return a;
}

// One handshake with every input fixed: both ends' shares, both nonces, the host key and the hello.
struct FixedHandshake {
    Protocol protocol;
    EphemeralShare viewer = EphemeralShare::from_secret(protocol, Secret<32>(counting<32>(0x01)));
    EphemeralShare host = EphemeralShare::from_secret(protocol, Secret<32>(counting<32>(0x41)));
    std::array<std::uint8_t, 32> viewer_nonce = counting<32>(0x81);
    std::array<std::uint8_t, 32> host_nonce = counting<32>(0xa1);
    std::array<std::uint8_t, 65> host_key = [] {
        auto k = counting<65>(0x10);
        k[0] = 0x04;
        return k;
    }();
    std::string json = R"({"nonce":"gYKDhA==","version":1})";

    TranscriptHello hello() const {
        return {json, hello_version(protocol), viewer_nonce, ByteView(viewer.public_share)};
    }
    Bytes transcript() const {
        return handshake_transcript(protocol, hello(), host_nonce, host.public_share, host_key).value();
    }
};

TEST(Keys, TranscriptLayout) {
    FixedHandshake f{Protocol::Ov1};
    const Bytes t = f.transcript();
    ByteReader r(t);
    const std::pair<std::size_t, ByteView> fields[] = {
        {25, as_bytes(kLabelsOv1.transcript)}, {f.json.size(), as_bytes(f.json)}, {32, f.host_nonce},
        {32, f.host.public_share},             {65, f.host_key},
    };
    for (const auto& [len, want] : fields) {
        std::uint32_t n = 0;
        ByteView got;
        ASSERT_TRUE(r.u32(n));
        EXPECT_EQ(n, len);
        ASSERT_TRUE(r.take(n, got));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
    }
    EXPECT_TRUE(r.empty());
}

TEST(Keys, TranscriptRefusals) {
    FixedHandshake f{Protocol::Ov1};
    const Bytes k31(31, 1), k33(33, 1), key64(64, 4);
    struct Row {
        const char* name;
        Protocol protocol;
        std::int64_t version;  // the hello's version is 64-bit on the wire
        ByteView nonce;
        std::optional<ByteView> share;
        ByteView challenge_nonce;
        ByteView host_share;
        ByteView host_key;
    };
    const ByteView vn = f.viewer_nonce, vs = f.viewer.public_share, hn = f.host_nonce, hs = f.host.public_share,
                   hk = f.host_key;
    const Row rows[] = {
        {"version 3 under ov/1", Protocol::Ov1, 3, vn, vs, hn, hs, hk},
        {"ov/1 version under v3", Protocol::V3, kVersionOv1, vn, vs, hn, hs, hk},
        {"no protocol", Protocol::None, 3, vn, vs, hn, hs, hk},
        {"version 3 plus 2^32 under v3", Protocol::V3, (std::int64_t{1} << 32) | 3, vn, vs, hn, hs, hk},
        {"ov/1 version plus 2^32 under ov/1", Protocol::Ov1, (std::int64_t{1} << 32) | kVersionOv1, vn, vs, hn, hs, hk},
        {"hello nonce 31", Protocol::Ov1, kVersionOv1, k31, vs, hn, hs, hk},
        {"no key share", Protocol::Ov1, kVersionOv1, vn, std::nullopt, hn, hs, hk},
        {"key share 31", Protocol::Ov1, kVersionOv1, vn, ByteView(k31), hn, hs, hk},
        {"key share 33", Protocol::Ov1, kVersionOv1, vn, ByteView(k33), hn, hs, hk},
        {"challenge nonce 33", Protocol::Ov1, kVersionOv1, vn, vs, k33, hs, hk},
        {"host share 31", Protocol::Ov1, kVersionOv1, vn, vs, hn, k31, hk},
        {"host key 64", Protocol::Ov1, kVersionOv1, vn, vs, hn, hs, key64},
    };
    for (const Row& r : rows) {
        TranscriptHello h{f.json, 0, r.nonce, r.share};
        h.version = r.version;
        EXPECT_FALSE(handshake_transcript(r.protocol, h, r.challenge_nonce, r.host_share, r.host_key)) << r.name;
    }
    const TranscriptHello v3{f.json, 3, vn, vs};
    EXPECT_TRUE(handshake_transcript(Protocol::V3, v3, hn, hs, hk));
    EXPECT_EQ(protocol_for_version(3), Protocol::V3);
    EXPECT_EQ(protocol_for_version((std::int64_t{1} << 32) | 3), std::nullopt);
}

TEST(Keys, BothEndsAgree) {
    for (Protocol p : {Protocol::V3, Protocol::Ov1}) {
        FixedHandshake f{p};
        const Bytes t = f.transcript();
        auto host = traffic_secret(f.host, f.viewer.public_share, t);
        auto viewer = traffic_secret(f.viewer, f.host.public_share, t);
        ASSERT_TRUE(host && viewer);
        EXPECT_EQ(host->protocol, p);
        EXPECT_TRUE(host->traffic_secret == viewer->traffic_secret);
        EXPECT_EQ(host->transcript_hash, crypto::sha256(t));
        EXPECT_EQ(host_confirmation(*host), host_confirmation(*viewer));
    }
}

TEST(Keys, NonContributoryShareRefused) {
    FixedHandshake f{Protocol::Ov1};
    const Hash32 zero{};
    EXPECT_FALSE(traffic_secret(f.host, zero, f.transcript()));
    EXPECT_FALSE(traffic_secret(f.host, ByteView(f.viewer.public_share).first(31), f.transcript()));
}

TEST(Keys, NonceOrderAndProtocolChangeKeys) {
    FixedHandshake ov1{Protocol::Ov1};
    const auto s1 = traffic_secret(ov1.host, ov1.viewer.public_share, ov1.transcript()).value();
    // The same exchange and transcript under the other protocol's labels.
    EphemeralShare host_v3 = ov1.host;
    host_v3.protocol = Protocol::V3;
    const auto s3 = traffic_secret(host_v3, ov1.viewer.public_share, ov1.transcript()).value();
    EXPECT_FALSE(s1.traffic_secret == s3.traffic_secret);

    const auto hv = channel_key(Protocol::Ov1, s1.traffic_secret, ov1.host_nonce, ov1.viewer_nonce, Channel::Control,
                                Side::Host);
    const auto vh = channel_key(Protocol::Ov1, s1.traffic_secret, ov1.viewer_nonce, ov1.host_nonce, Channel::Control,
                                Side::Host);
    const auto other_labels = channel_key(Protocol::V3, s1.traffic_secret, ov1.host_nonce, ov1.viewer_nonce,
                                          Channel::Control, Side::Host);
    EXPECT_FALSE(hv == vh);
    EXPECT_FALSE(hv == other_labels);
}

// Computed once from the fixed handshake and frozen: any change to a label, the transcript layout or
// a derivation shows here.
TEST(Keys, FrozenRegressionVector) {
    struct Row {
        Protocol protocol;
        const char* transcript_hash;
        const char* traffic;
        const char* control_host;
        const char* control_viewer;
        const char* datagrams_host;
        const char* datagrams_viewer;
        const char* confirmation;
        const char* code_host;
        const char* code_viewer;
    };
    const Row rows[] = {
        {Protocol::V3, "90dfcf3a7048b11d1c867dbe243663c93cafafeb209222c9d746fde91cdd7099",
         "416ed977c522e9982c6bcc2eba18ff1d868dd02c5237b62cece34a3b0d77aabe",
         "7951a9441e5e109dbd2b5ce057cb66e89ec65fae9a8eafcda2ff44c3948a7166",
         "59115db85839d0e41c35267d21ee1af4d7fc13c42f8d8d45971a1ba254a432aa",
         "37cf620bf3d6b0c58ec80d0083b5843f576d165505efa88cb696682f40b80c33",
         "f464180b17e80cf105e20b1c97a8eb8909fcabe0dec5b789ced36321263a279a",
         "d35fac6e3d82ee7a607b4249f010ae6bbbe496c658876204dce6bf4c1f968a63",
         "dd7bab70e7dbdd4904f2f47d142f22d9a83d7c5f9dccb4a1c2619017ef4d6340",
         "fd84f5659a8dc17deff4c9e92d71538109418d026cd270467745a4cb3474e060"},
        {Protocol::Ov1, "0781c54d15bc6c277bee083dc2c8b922736f68afbe196e0e003202ab1b37c94b",
         "3c2f15ff8d46b23a08a12db57992709cb27df8187ea339b27cb9e796a96a69a4",
         "28e55f8db9739e4373f20d79d7fed9ee3bfe5c70895d0f0039fb7de0a97fcad0",
         "bdbca1111b24b572262d75d413f274a16a0eed7a8a59ac2ed5b78fae7a446e7b",
         "14d798c520f8d45f5b4531ad8640c4a8b12040ac866a74226bf51be7eda52992",
         "94fd41f68d7e1ecb24810d98e11841ed68c2e8ebaabc35a12969696b753ea55e",
         "26b0dc9d53d18d73676f264cf67017d5a6f1ae7d677fb788f6108ff53d818024",
         "11e050d78fc53a710dc2f2445efa48bc37cebf74eb4d10e8e5cd27b4c93f9c7d",
         "a70dd0c183c2913ddf00b824681734fa385f064c0fe61bbde9a7bb0332c2b41a"},
    };
    for (const Row& r : rows) {
        FixedHandshake f{r.protocol};
        const auto s = traffic_secret(f.viewer, f.host.public_share, f.transcript()).value();
        auto key = [&](Channel c, Side side) {
            return to_hex(channel_key(r.protocol, s.traffic_secret, f.host_nonce, f.viewer_nonce, c, side).view());
        };
        const std::string code = "483-921";
        EXPECT_EQ(to_hex(s.transcript_hash), r.transcript_hash);
        EXPECT_EQ(to_hex(s.traffic_secret.view()), r.traffic);
        EXPECT_EQ(key(Channel::Control, Side::Host), r.control_host);
        EXPECT_EQ(key(Channel::Control, Side::Viewer), r.control_viewer);
        EXPECT_EQ(key(Channel::Datagrams, Side::Host), r.datagrams_host);
        EXPECT_EQ(key(Channel::Datagrams, Side::Viewer), r.datagrams_viewer);
        EXPECT_EQ(to_hex(host_confirmation(s)), r.confirmation);
        EXPECT_EQ(to_hex(code_proof(s, as_bytes(code), Side::Host)), r.code_host);
        EXPECT_EQ(to_hex(code_proof(s, as_bytes(code), Side::Viewer)), r.code_viewer);
    }
}

TEST(Keys, DeviceMessageLayout) {
    FixedHandshake f{Protocol::Ov1};
    const auto s = traffic_secret(f.viewer, f.host.public_share, f.transcript()).value();
    const Bytes m = device_message(s, "uid-7", f.host_key);
    ASSERT_EQ(m.size(), 22u + 32 + 32 + 65);
    EXPECT_EQ(as_text(ByteView(m).first(22)), kLabelsOv1.device);
    EXPECT_TRUE(std::equal(s.transcript_hash.begin(), s.transcript_hash.end(), m.begin() + 22));
    const Hash32 uid = crypto::sha256(as_bytes("uid-7"));
    EXPECT_TRUE(std::equal(uid.begin(), uid.end(), m.begin() + 54));
    EXPECT_TRUE(std::equal(f.host_key.begin(), f.host_key.end(), m.begin() + 86));
}

TEST(Keys, HostKeyId) {
    const auto k32 = counting<32>(7);
    const auto k65 = counting<65>(9);
    EXPECT_EQ(host_key_id(k32), k32);
    EXPECT_EQ(host_key_id(k65), crypto::sha256(k65));
    EXPECT_EQ(host_key_id(ByteView(k65).first(33)), crypto::sha256(ByteView(k65).first(33)));
}

}  // namespace
}  // namespace orbenvaile::session
