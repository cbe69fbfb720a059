// Systematic Reed-Solomon erasure code over GF(2^8) (polynomial 0x11D, generator 2) with Cauchy
// parity rows: parity j, data i uses inverse((255 - j) XOR i). Data shards travel as they are;
// any k of the k + m shards rebuild the frame. Every function may be called from any thread; the
// tables and matrices kept between calls are shared and built once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/transport/transport_settings.hpp"

namespace orbenvaile::transport::reed_solomon {

// The most shards (data + parity) one frame can have in GF(256).
inline constexpr std::size_t max_total_shards = 256;

struct Tables {
    std::array<std::uint8_t, 512> exp;            // exp[i] = 2^i, second half repeats the first
    std::array<std::uint8_t, 256> log;            // log[0] is unused
    std::array<std::array<std::uint8_t, 256>, 256> mul;  // mul[a][b] = a * b
    // The same products split by nibble, for the vector inner loop: a * b = lo[a][b & 15] ^ hi[a][b >> 4].
    std::array<std::array<std::uint8_t, 16>, 256> lo;
    std::array<std::array<std::uint8_t, 16>, 256> hi;
};
const Tables& tables();

std::uint8_t inverse(std::uint8_t x);  // x must not be 0
std::uint8_t coefficient(std::size_t parity_index, std::size_t data_index);

// k = max(1, ceil(L / s)); s must be above 0.
std::size_t data_shard_count(std::uint64_t frame_length, std::uint64_t s);

// m for a frame of k data shards; 0 when FEC is off or the frame is too large to protect.
std::size_t parity_count(std::size_t k, const TransportSettings& settings);

// m parity shards of exactly s bytes. Data shards longer than s count only their first s bytes;
// a short last shard counts as zero-padded. Requires k + m <= 256 when m > 0.
std::vector<Bytes> encode(std::span<const ByteView> data, std::size_t m, std::size_t s);

// The same parity written into caller-owned buffers: m = parity.size(), each pointing at s writable
// bytes that overlap no data shard. Allocates nothing, but for growing a per-thread buffer the first
// time a short shard of that size needs zero-padding.
void encode_into(std::span<const ByteView> data, std::span<std::uint8_t* const> parity, std::size_t s);

// Fills every empty data slot with s rebuilt bytes and answers true, or answers false and leaves
// every slot as it was (too few shards, k + m > 256, singular matrix). The decoding matrix of the
// last few loss patterns is kept, so a repeating pattern costs one pass over the shards.
bool reconstruct(std::span<std::optional<Bytes>> data, std::span<const std::optional<Bytes>> parity,
                 std::size_t s);

// How many loss patterns (k, lost data shards, parity shards used) reconstruct keeps matrices for.
inline constexpr std::size_t kept_loss_patterns = 4;

// One pass of the inner loop: out[b] ^= c * in[b] for every byte of `in` (in.size() <= out size).
void mul_add(std::uint8_t c, ByteView in, std::uint8_t* out);

// The inner loops. All give the same bytes; they differ in the instructions they need:
// `table` the product table (any processor), `avx2` and `avx512` nibble tables in vector
// shuffles, `gfni256` and `gfni512` one affine transform per coefficient (GFNI with AVX2 or
// AVX-512BW).
enum class Kernel : std::uint8_t { table, avx2, avx512, gfni256, gfni512 };

std::string_view kernel_name(Kernel k);
std::optional<Kernel> kernel_from_name(std::string_view name);
bool kernel_supported(Kernel k);
// The kernels this processor runs, the preferred one last.
std::span<const Kernel> supported_kernels();

// The kernel in use. Chosen once, at first use: the one ORBENVAILE_RS_KERNEL names if this processor
// runs it, else the fastest supported.
Kernel active_kernel();
// Switches every later call in the process to k (tests and benchmarks); false, and no change, when
// this processor lacks it. Calls already running finish with the kernel they started with.
bool use_kernel(Kernel k);

}  // namespace orbenvaile::transport::reed_solomon
