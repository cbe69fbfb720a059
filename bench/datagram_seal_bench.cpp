// Datagrams per second through the session envelope: seal then open of the largest plain
// datagram, 1166 bytes, which seals to the 1200-byte maximum.
// Baselines in the same run: the bare ChaCha20-Poly1305 calls (the envelope's own cost is the
// difference) and AES-256-GCM, the other AEAD the core carries. The in-place pair seals and opens
// where the datagram lies, as the shard sender does, against the bare AEAD in place; the ratio case
// alternates the two in one loop and reports the envelope's speed as a share of the bare AEAD's.
// For instruction counts: valgrind --tool=callgrind --toggle-collect='(anonymous
// namespace)::EnvelopeInPlace::step()' (or BareInPlace) with the case's filter.
#include <benchmark/benchmark.h>

#include <chrono>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"

using namespace orbenvaile;

namespace {

constexpr std::size_t kDatagram = transport::kMaxDatagram - transport::kSealOverhead;

crypto::Secret<32> key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> a;
    a.fill(b);
    return crypto::Secret<32>(a);
}

void BM_DatagramSealOpen(benchmark::State& state) {
    transport::DatagramSeal host(key_of(1), key_of(2), 42, transport::Direction::FromHost);
    transport::DatagramSeal viewer(key_of(2), key_of(1), 42, transport::Direction::FromViewer);
    const Bytes payload(kDatagram, 0xab);
    for (auto _ : state) {
        const Bytes packet = host.seal(payload);
        const auto opened = viewer.open(packet);
        if (opened.kind != transport::OpenKind::Opened) state.SkipWithError("a datagram did not open");
        benchmark::DoNotOptimize(opened.plaintext.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(BM_DatagramSealOpen);

template <Bytes (*Seal)(ByteView, ByteView, ByteView, ByteView),
          std::optional<Bytes> (*Open)(ByteView, ByteView, ByteView, ByteView)>
void BM_AeadSealOpen(benchmark::State& state) {
    const auto key = key_of(1);
    const Bytes payload(kDatagram, 0xab);
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 10> aad{};
    std::uint64_t counter = 0;
    for (auto _ : state) {
        be::store<std::uint64_t>(nonce.data() + 4, ++counter);
        const Bytes sealed = Seal(key.view(), nonce, aad, payload);
        const auto opened = Open(key.view(), nonce, aad, sealed);
        if (!opened) state.SkipWithError("a datagram did not open");
        benchmark::DoNotOptimize(opened->data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(BM_AeadSealOpen<crypto::chacha20poly1305_seal, crypto::chacha20poly1305_open>)->Name("BM_BareChaCha20Poly1305");
BENCHMARK(BM_AeadSealOpen<crypto::aes256gcm_seal, crypto::aes256gcm_open>)->Name("BM_Aes256Gcm");

// One seal and open of the largest datagram in place, through the envelope.
struct EnvelopeInPlace {
    transport::DatagramSeal host{key_of(1), key_of(2), 42, transport::Direction::FromHost};
    transport::DatagramSeal viewer{key_of(2), key_of(1), 42, transport::Direction::FromViewer};
    Bytes datagram = Bytes(transport::kMaxDatagram, 0xab);
    // Not inlined, so that callgrind can count its instructions alone (--toggle-collect).
    [[gnu::noinline]] bool step() {
        host.seal_in_place(datagram);
        return viewer.open_in_place(datagram).kind == transport::OpenKind::Opened;
    }
};

// The same with the bare AEAD: the nonce from a counter, the header as associated data.
struct BareInPlace {
    crypto::Secret<32> key = key_of(1);
    Bytes buffer = Bytes(kDatagram + crypto::kAeadTag, 0xab);
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 10> aad{};
    std::uint64_t counter = 0;
    [[gnu::noinline]] bool step() {
        be::store<std::uint64_t>(nonce.data() + 4, ++counter);
        const std::span<std::uint8_t> all(buffer);
        crypto::chacha20poly1305_seal_into(key.view(), nonce, aad, all.first(kDatagram), all);
        return crypto::chacha20poly1305_open_into(key.view(), nonce, aad, all, all.first(kDatagram));
    }
};

template <class Pair>
void BM_InPlace(benchmark::State& state) {
    Pair p;
    for (auto _ : state)
        if (!p.step()) state.SkipWithError("a datagram did not open");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(BM_InPlace<EnvelopeInPlace>)->Name("BM_DatagramSealOpenInPlace");
BENCHMARK(BM_InPlace<BareInPlace>)->Name("BM_BareChaCha20Poly1305InPlace");

// Batches of each in turn, so both see the same machine: envelope speed / bare speed.
void BM_InPlaceRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    EnvelopeInPlace envelope;
    BareInPlace bare;
    Clock::duration envelopeTime{}, bareTime{};
    for (auto _ : state) {
        auto t = Clock::now();
        for (int i = 0; i < 64; ++i)
            if (!envelope.step()) state.SkipWithError("a datagram did not open");
        envelopeTime += Clock::now() - t;
        t = Clock::now();
        for (int i = 0; i < 64; ++i)
            if (!bare.step()) state.SkipWithError("a datagram did not open");
        bareTime += Clock::now() - t;
    }
    state.counters["envelope_share_of_bare"] =
        std::chrono::duration<double>(bareTime).count() / std::chrono::duration<double>(envelopeTime).count();
}
BENCHMARK(BM_InPlaceRatio)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // libsodium chooses its fast ChaCha20 and Poly1305 code only when it is initialised, which the
    // crypto module does on its first draw from the random source: draw once before measuring.
    std::array<std::uint8_t, 1> once;
    crypto::random_bytes(once);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
