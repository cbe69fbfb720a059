#include "orbenvaile/session/cpace.hpp"

#include <algorithm>
#include <array>

namespace orbenvaile::session {

namespace {

// SHA-512's input block: the zero pad fills the first block after lv(DSI) and lv(PRS).
constexpr std::size_t kHashBlock = 128;

bool all_zero(ByteView b) {
    std::uint8_t acc = 0;
    for (std::uint8_t x : b) acc |= x;
    return acc == 0;
}

}  // namespace

void append_lv(Bytes& out, ByteView x) {
    std::size_t n = x.size();
    do {
        std::uint8_t byte = n & 0x7F;
        n >>= 7;
        if (n != 0) byte |= 0x80;
        out.push_back(byte);
    } while (n != 0);
    out.insert(out.end(), x.begin(), x.end());
}

Bytes own_devices_transcript(ByteView host_key, ByteView device_key) {
    Bytes out;
    out.reserve(12 + kOwnDevicesTranscriptLabel.size() + host_key.size() + device_key.size());
    be::append<std::uint32_t>(out, static_cast<std::uint32_t>(kOwnDevicesTranscriptLabel.size()));
    const ByteView label = as_bytes(kOwnDevicesTranscriptLabel);
    out.insert(out.end(), label.begin(), label.end());
    be::append<std::uint32_t>(out, static_cast<std::uint32_t>(host_key.size()));
    out.insert(out.end(), host_key.begin(), host_key.end());
    be::append<std::uint32_t>(out, static_cast<std::uint32_t>(device_key.size()));
    out.insert(out.end(), device_key.begin(), device_key.end());
    return out;
}

crypto::Secret<32> cpace_generator(ByteView prs, ByteView ci, ByteView sid) {
    Bytes buf;
    buf.reserve(kHashBlock + ci.size() + sid.size() + 8);
    append_lv(buf, as_bytes(kCpaceDsi));
    append_lv(buf, prs);
    // Measured on the encoded parts so that a PRS of any length still pads correctly.
    const std::size_t used = buf.size() + 1;
    const Bytes zeros(used < kHashBlock ? kHashBlock - used : 0, 0);
    append_lv(buf, zeros);
    append_lv(buf, ci);
    append_lv(buf, sid);
    crypto::Hash64 h = crypto::sha512(buf);
    crypto::wipe(buf.data(), buf.size());
    crypto::Secret<32> g(crypto::ristretto_from_hash(h));
    crypto::wipe(h.data(), h.size());
    return g;
}

crypto::Secret<32> cpace_scalar(const crypto::Hash64& uniform) { return crypto::ristretto_scalar_reduce(uniform); }

crypto::Secret<32> cpace_scalar_random() {
    crypto::Hash64 uniform = crypto::random_array<64>();
    crypto::Secret<32> y = cpace_scalar(uniform);
    crypto::wipe(uniform.data(), uniform.size());
    return y;
}

std::optional<crypto::Hash32> cpace_share(ByteView prs, ByteView ci, ByteView sid, const crypto::Secret<32>& scalar) {
    const crypto::Secret<32> g = cpace_generator(prs, ci, sid);
    return crypto::ristretto_scalar_mul(scalar, g.view());
}

std::optional<crypto::Secret<32>> cpace_key(const crypto::Secret<32>& scalar, ByteView peer_share) {
    // The identity's only encoding is all zeros; refuse it before the group does.
    if (peer_share.size() != 32 || all_zero(peer_share)) return std::nullopt;
    std::optional<crypto::Hash32> k = crypto::ristretto_scalar_mul(scalar, peer_share);
    if (!k) return std::nullopt;
    crypto::Secret<32> out(*k);
    crypto::wipe(k->data(), k->size());
    return out;
}

crypto::Secret<64> cpace_isk(ByteView sid, const crypto::Secret<32>& k, ByteView host_share, ByteView viewer_share) {
    Bytes buf;
    buf.reserve(32 + sid.size() + 32 + host_share.size() + viewer_share.size() + 16);
    append_lv(buf, as_bytes(kCpaceIskDsi));
    append_lv(buf, sid);
    append_lv(buf, k.view());
    append_lv(buf, host_share);
    append_lv(buf, {});
    append_lv(buf, viewer_share);
    append_lv(buf, {});
    crypto::Hash64 h = crypto::sha512(buf);
    crypto::wipe(buf.data(), buf.size());
    crypto::Secret<64> isk(h);
    crypto::wipe(h.data(), h.size());
    return isk;
}

crypto::Hash32 own_devices_confirmation(const crypto::Secret<64>& isk, ByteView sid, ByteView host_share,
                                        ByteView viewer_share) {
    const crypto::Secret<32> key =
        crypto::hkdf_sha256_32(sid, isk.view(), as_bytes(kOwnDevicesConfirmationLabel));
    return crypto::hmac_sha256(key.view(), {host_share, viewer_share});
}

}  // namespace orbenvaile::session
