#include "orbenvaile/session/cpace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbenvaile::session {
namespace {

using crypto::Secret;

Bytes lv(std::size_t n) {
    Bytes out;
    append_lv(out, Bytes(n, 0xAB));
    out.resize(out.size() - n);  // keep only the length prefix
    return out;
}

TEST(Cpace, LengthPrefixIsLeb128) {
    struct Case {
        std::size_t n;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}}, {1, {0x01}}, {76, {0x4C}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {169, {0xA9, 0x01}},
        {16'384, {0x80, 0x80, 0x01}},
    };
    for (const auto& c : cases) EXPECT_EQ(lv(c.n), c.prefix) << c.n;
}

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes counting(std::uint8_t first, std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Computed apart from this code (a short script over hashlib and the group operations alone) from
// the fixed inputs below; it pins the length prefixes, the zero pad, the field order and the labels.
TEST(Cpace, KnownAnswer) {
    Secret<32> prs;
    const Bytes prs_bytes = counting(1, 32);
    std::copy(prs_bytes.begin(), prs_bytes.end(), prs.data());
    Bytes host_key = counting(0xFF, 65), device_key = counting(99, 65);  // 04 00 01 .. / 04 64 65 ..
    host_key[0] = device_key[0] = 0x04;
    const Bytes sid = counting(200, 32);
    const Bytes ci = own_devices_transcript(host_key, device_key);
    crypto::Hash64 wide_a, wide_b;
    wide_a.fill(7);
    wide_b.fill(9);
    const Secret<32> ya = cpace_scalar(wide_a), yb = cpace_scalar(wide_b);

    const auto g = cpace_generator(prs.view(), ci, sid);
    EXPECT_EQ(Bytes(g.view().begin(), g.view().end()),
              from_hex("78266a4911aa2ae4b188ed421bbc4363d0f23846eb48cff8800e9352bbec5e5d"));
    const auto share_a = cpace_share(prs.view(), ci, sid, ya);
    const auto share_b = cpace_share(prs.view(), ci, sid, yb);
    ASSERT_TRUE(share_a && share_b);
    EXPECT_EQ(Bytes(share_a->begin(), share_a->end()),
              from_hex("7a1f833a130f6b372d846137271e323c1abb72cba4b495f34185ad6a194d9260"));
    EXPECT_EQ(Bytes(share_b->begin(), share_b->end()),
              from_hex("06b58a514262096bacce5b460dda168045c18b52d3477f4c5d1301e0bde0c445"));
    const auto k = cpace_key(ya, *share_b);
    ASSERT_TRUE(k);
    EXPECT_EQ(Bytes(k->view().begin(), k->view().end()),
              from_hex("2677c4b2197b2ad00602c249f75aa9a9171e650338225c8603ab61d59c903164"));
    const auto isk = cpace_isk(sid, *k, *share_a, *share_b);
    EXPECT_EQ(Bytes(isk.view().begin(), isk.view().end()),
              from_hex("e3581f7216f16245ae31a0f9b21194da7df897d06e9eb8ccb6dc1b02931f4ebe"
                       "786f25587677de7aa6792abd8887eafb201366ea82b1f077f5f3704d62987d94"));
    const auto confirm = own_devices_confirmation(isk, sid, *share_a, *share_b);
    EXPECT_EQ(Bytes(confirm.begin(), confirm.end()),
              from_hex("ffb0dab5db9b9e53c1c801bb85839fc3f58fa26e549b6c57d302ca8cd5680b27"));
}

TEST(Cpace, OwnDevicesTranscriptLayout) {
    const Bytes host(65, 0x04), device(65, 0x05);
    const Bytes ci = own_devices_transcript(host, device);
    ASSERT_EQ(ci.size(), 4u + 27 + 4 + 65 + 4 + 65);
    EXPECT_EQ(be::u32(ci.data()), 27u);
    EXPECT_EQ(as_text(ByteView(ci).subspan(4, 27)), kOwnDevicesTranscriptLabel);
    EXPECT_EQ(be::u32(ci.data() + 31), 65u);
    EXPECT_EQ(ci[35], 0x04);
    EXPECT_EQ(be::u32(ci.data() + 100), 65u);
    EXPECT_EQ(ci[104], 0x05);
    EXPECT_NE(ci, own_devices_transcript(device, host));
}

// Two parties with the given inputs; the host's scalar and the viewer's are fixed.
struct Party {
    Secret<32> y;
    crypto::Hash32 share{};
};

class CpaceRun : public ::testing::Test {
protected:
    const Secret<32> prs{crypto::random_array<32>()};
    const Bytes ci = own_devices_transcript(Bytes(65, 1), Bytes(65, 2));
    const crypto::Hash32 sid = crypto::random_array<32>();

    Party party(const Secret<32>& password_hash) {
        Party p{cpace_scalar_random(), {}};
        auto s = cpace_share(password_hash.view(), ci, sid, p.y);
        EXPECT_TRUE(s);
        if (s) p.share = *s;
        return p;
    }
};

TEST_F(CpaceRun, BothSidesAgreeOnlyWithTheSamePassword) {
    const Party host = party(prs);
    const Party viewer = party(prs);
    auto k_host = cpace_key(host.y, viewer.share);
    auto k_viewer = cpace_key(viewer.y, host.share);
    ASSERT_TRUE(k_host && k_viewer);
    EXPECT_TRUE(*k_host == *k_viewer);
    const auto isk_host = cpace_isk(sid, *k_host, host.share, viewer.share);
    const auto isk_viewer = cpace_isk(sid, *k_viewer, host.share, viewer.share);
    EXPECT_TRUE(isk_host == isk_viewer);
    EXPECT_EQ(own_devices_confirmation(isk_host, sid, host.share, viewer.share),
              own_devices_confirmation(isk_viewer, sid, host.share, viewer.share));

    const Party stranger = party(Secret<32>(crypto::random_array<32>()));
    auto k_wrong = cpace_key(stranger.y, host.share);
    auto k_host2 = cpace_key(host.y, stranger.share);
    ASSERT_TRUE(k_wrong && k_host2);
    EXPECT_FALSE(*k_wrong == *k_host2);
}

TEST_F(CpaceRun, InputsChangeTheGenerator) {
    const auto g = cpace_generator(prs.view(), ci, sid);
    EXPECT_TRUE(g == cpace_generator(prs.view(), ci, sid));
    crypto::Hash32 other_sid = sid;
    other_sid[31] ^= 1;
    EXPECT_FALSE(g == cpace_generator(prs.view(), ci, other_sid));
    EXPECT_FALSE(g == cpace_generator(prs.view(), own_devices_transcript(Bytes(65, 1), Bytes(65, 3)), sid));
}

TEST_F(CpaceRun, SharesThatMustBeRefused) {
    const Party host = party(prs);
    Bytes not_a_point(32, 0xFF);  // not a canonical encoding
    struct Case {
        const char* name;
        Bytes share;
    };
    const Case cases[] = {
        {"identity (all zero)", Bytes(32, 0)},
        {"not a point", not_a_point},
        {"top bit of the last byte set", [&] {
             Bytes b(host.share.begin(), host.share.end());
             b[31] |= 0x80;
             return b;
         }()},
        {"31 bytes", Bytes(host.share.begin(), host.share.end() - 1)},
        {"33 bytes", [&] { Bytes b(host.share.begin(), host.share.end()); b.push_back(0); return b; }()},
        {"empty", {}},
    };
    for (const auto& c : cases) EXPECT_FALSE(cpace_key(host.y, c.share)) << c.name;
    // A zero scalar would give the identity as share.
    EXPECT_FALSE(cpace_share(prs.view(), ci, sid, Secret<32>()));
}

TEST_F(CpaceRun, HostShareAlwaysComesFirst) {
    const Party host = party(prs);
    const Party viewer = party(prs);
    auto k = cpace_key(host.y, viewer.share);
    ASSERT_TRUE(k);
    const auto isk = cpace_isk(sid, *k, host.share, viewer.share);
    EXPECT_FALSE(isk == cpace_isk(sid, *k, viewer.share, host.share));
    EXPECT_NE(own_devices_confirmation(isk, sid, host.share, viewer.share),
              own_devices_confirmation(isk, sid, viewer.share, host.share));
}

}  // namespace
}  // namespace orbenvaile::session
