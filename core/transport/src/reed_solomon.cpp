#include "orbenvaile/transport/reed_solomon.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "reed_solomon_kernels.hpp"

namespace orbenvaile::transport::reed_solomon {

namespace {

Tables build_tables() {
    Tables t{};
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        t.exp[i] = static_cast<std::uint8_t>(x);
        t.exp[i + 255] = static_cast<std::uint8_t>(x);
        t.log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    // Entries 510 and 511 are never reached by log sums (at most 254 + 254); keep them defined.
    t.exp[510] = t.exp[0];
    t.exp[511] = t.exp[1];
    for (unsigned a = 1; a < 256; ++a)
        for (unsigned b = 1; b < 256; ++b) t.mul[a][b] = t.exp[t.log[a] + t.log[b]];
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned n = 0; n < 16; ++n) {
            t.lo[a][n] = t.mul[a][n];
            t.hi[a][n] = t.mul[a][n << 4];
        }
    return t;
}

// a * b through the log and exp tables (under 1 KiB, so they stay in L1 where the 64 KiB product
// table would not, in the set-up of a decoding matrix that runs between passes over the shards).
std::uint8_t product(const Tables& t, std::uint8_t a, std::uint8_t b) {
    return a == 0 || b == 0 ? 0 : t.exp[t.log[a] + t.log[b]];
}

// The r x r inverse of `a` into `inv` by Gauss-Jordan elimination (`a` is used up); false when
// `a` is singular.
bool invert(std::uint8_t* a, std::uint8_t* inv, std::size_t r) {
    const Tables& t = tables();
    std::fill_n(inv, r * r, std::uint8_t{0});
    for (std::size_t i = 0; i < r; ++i) inv[i * r + i] = 1;
    for (std::size_t p = 0; p < r; ++p) {
        std::size_t pivot = p;
        while (pivot < r && a[pivot * r + p] == 0) ++pivot;
        if (pivot == r) return false;
        if (pivot != p) {
            std::swap_ranges(a + pivot * r, a + pivot * r + r, a + p * r);
            std::swap_ranges(inv + pivot * r, inv + pivot * r + r, inv + p * r);
        }
        const std::uint8_t f = inverse(a[p * r + p]);
        for (std::size_t c = 0; c < r; ++c) {
            a[p * r + c] = product(t, f, a[p * r + c]);
            inv[p * r + c] = product(t, f, inv[p * r + c]);
        }
        for (std::size_t row = 0; row < r; ++row) {
            const std::uint8_t e = a[row * r + p];
            if (row == p || e == 0) continue;
            for (std::size_t c = 0; c < r; ++c) {
                a[row * r + c] ^= product(t, e, a[p * r + c]);
                inv[row * r + c] ^= product(t, e, inv[p * r + c]);
            }
        }
    }
    return true;
}

using detail::Entry;
using detail::KernelImpl;

// ---- Kernel choice

constexpr std::array<std::string_view, 5> kernel_names = {"table", "avx2", "avx512", "gfni256", "gfni512"};

constexpr KernelImpl kernel_impls[] = {
    {Kernel::table, Entry::byte, detail::table::dot},
#if defined(__x86_64__)
    {Kernel::avx2, Entry::byte, detail::avx2::dot},
    {Kernel::avx512, Entry::nibbles, detail::avx512::dot},
    {Kernel::gfni256, Entry::affine, detail::gfni256::dot},
    {Kernel::gfni512, Entry::affine, detail::gfni512::dot},
#endif
};

const KernelImpl* find_impl(Kernel k) {
    for (const KernelImpl& impl : kernel_impls)
        if (impl.id == k) return &impl;
    return nullptr;
}

bool processor_runs(Kernel k) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx512bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    switch (k) {
        case Kernel::table: return true;
        case Kernel::avx2: return __builtin_cpu_supports("avx2");
        case Kernel::avx512: return avx512bw;
        case Kernel::gfni256: return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2");
        case Kernel::gfni512: return __builtin_cpu_supports("gfni") && avx512bw;
    }
    return false;
#else
    return k == Kernel::table;
#endif
}

struct KernelList {
    std::array<Kernel, kernel_names.size()> kernels{};
    std::size_t count = 0;
};

const KernelList& supported_list() {
    static const KernelList list = [] {
        KernelList l;
        for (const KernelImpl& impl : kernel_impls)
            if (processor_runs(impl.id)) l.kernels[l.count++] = impl.id;
        return l;
    }();
    return list;
}

const KernelImpl* initial_kernel() {
    const auto supported = supported_kernels();
    Kernel pick = supported.back();
    if (const char* forced = std::getenv("ORBENVAILE_RS_KERNEL"); forced != nullptr && *forced != 0) {
        const auto named = kernel_from_name(forced);
        if (named && kernel_supported(*named))
            pick = *named;
        else
            std::fprintf(stderr, "ORBENVAILE_RS_KERNEL=%s is not a kernel this processor runs; using %s\n", forced,
                         kernel_names[static_cast<std::size_t>(pick)].data());
    }
    return find_impl(pick);
}

std::atomic<const KernelImpl*>& active_impl() {
    static std::atomic<const KernelImpl*> impl{initial_kernel()};
    return impl;
}

const KernelImpl& kernel_in_use() { return *active_impl().load(std::memory_order_acquire); }

// ---- Prepared coefficients

// The bit matrix of x -> c * x as the affine transform wants it: byte 7 - i of the operand selects
// the input bits whose products have bit i set.
std::uint64_t affine_matrix(std::uint8_t c) {
    const auto& mul = tables().mul;
    std::uint64_t q = 0;
    for (unsigned i = 0; i < 8; ++i) {
        std::uint64_t row = 0;
        for (unsigned b = 0; b < 8; ++b) row |= static_cast<std::uint64_t>((mul[c][1u << b] >> i) & 1u) << b;
        q |= row << (8 * (7 - i));
    }
    return q;
}

struct AllEntries {
    std::array<std::uint8_t, 256> byte;
    std::array<std::uint64_t, 256> affine;
    std::array<std::array<std::uint8_t, 32>, 256> nibbles;
};

AllEntries build_entries() {
    const Tables& t = tables();
    AllEntries all{};
    for (unsigned c = 0; c < 256; ++c) {
        all.byte[c] = static_cast<std::uint8_t>(c);
        all.affine[c] = affine_matrix(static_cast<std::uint8_t>(c));
        std::memcpy(all.nibbles[c].data(), t.lo[c].data(), 16);
        std::memcpy(all.nibbles[c].data() + 16, t.hi[c].data(), 16);
    }
    return all;
}

// A matrix of prepared entries, column by column: (col, row) at (col * rows + row) * entry size.
// Held in 64-bit words so every entry kind is suitably aligned.
struct Prepared {
    Prepared(Entry e, std::size_t cols, std::size_t rows_)
        : entry(e), size(detail::entry_size(e)), rows(rows_), from(detail::entries(e)),
          words((cols * rows_ * size + 7) / 8) {}
    void set(std::size_t col, std::size_t row, std::uint8_t c) {
        std::uint8_t* to = reinterpret_cast<std::uint8_t*>(words.data()) + (col * rows + row) * size;
        switch (entry) {  // constant sizes, so each copy is a move or two rather than a call
            case Entry::byte: *to = from[c]; return;
            case Entry::affine: std::memcpy(to, from + c * 8, 8); return;
            case Entry::nibbles: std::memcpy(to, from + c * 32, 32); return;
        }
    }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
    std::uint8_t* mutable_bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }

    Entry entry;
    std::size_t size;
    std::size_t rows;
    const std::uint8_t* from;
    std::vector<std::uint64_t> words;
};

// c(j, i) without the checks of coefficient(), for building matrices whose shape is known valid.
struct Coefficients {
    const Tables& t = tables();
    std::uint8_t operator()(std::size_t j, std::size_t i) const { return t.exp[255 - t.log[(255 - j) ^ i]]; }
};

// The parity rows of every m, each built once on first use and kept for the process: one table
// per m holds every k that m allows (k <= 256 - m), so any (k, m) is a prefix of it.
class EncodeTables {
public:
    const std::uint8_t* get(Entry e, std::size_t m) {
        auto& slot = slots_[static_cast<std::size_t>(e)][m];
        if (const Prepared* p = slot.load(std::memory_order_acquire)) return p->bytes();
        std::lock_guard lock(mutex_);
        if (const Prepared* p = slot.load(std::memory_order_relaxed)) return p->bytes();
        const std::size_t cols = max_total_shards - m;
        auto table = std::make_unique<Prepared>(e, cols, m);
        const Coefficients cauchy;
        for (std::size_t i = 0; i < cols; ++i)
            for (std::size_t j = 0; j < m; ++j) table->set(i, j, cauchy(j, i));
        slot.store(table.get(), std::memory_order_release);
        owned_.push_back(std::move(table));
        return owned_.back()->bytes();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Prepared>> owned_;
    std::array<std::array<std::atomic<const Prepared*>, max_total_shards>, 3> slots_{};
};

EncodeTables& encode_tables() {
    static EncodeTables t;
    return t;
}

// Shards shorter than s take part zero-padded; the copies live in a buffer each thread reuses.
class Padding {
public:
    explicit Padding(std::size_t bytes) {
        thread_local std::vector<std::uint8_t> buffer;
        if (buffer.size() < bytes) buffer.resize(bytes);
        next_ = buffer.data();
    }
    // The first s bytes of `shard`, zero-padded when it is shorter.
    const std::uint8_t* full(ByteView shard, std::size_t s) {
        if (shard.size() >= s) return shard.data();
        std::uint8_t* copy = next_;
        next_ += s;
        if (!shard.empty()) std::memcpy(copy, shard.data(), shard.size());
        std::memset(copy + shard.size(), 0, s - shard.size());
        return copy;
    }

private:
    std::uint8_t* next_;
};

// ---- Decoding plans

// Everything reconstruct needs for one loss pattern: the r x k decoding matrix over the sources
// (present data shards in index order, then the parity shards used), prepared for one kernel kind.
struct DecodePlan {
    DecodePlan(Entry e, std::size_t k_, std::span<const std::uint8_t> missing, std::span<const std::uint8_t> rows)
        : k(k_), r(missing.size()), coefs(e, k_, missing.size()) {
        std::copy(missing.begin(), missing.end(), pattern.begin());
        std::copy(rows.begin(), rows.end(), pattern.begin() + static_cast<std::ptrdiff_t>(r));
    }

    std::size_t k;
    std::size_t r;
    std::array<std::uint8_t, 2 * max_total_shards> pattern;  // the lost data indices, then the parity rows used
    Prepared coefs;

    std::span<const std::uint8_t> key() const { return {pattern.data(), 2 * r}; }
};

// Below this many table look-ups (r * r * present shards), the product inv * C is worked out byte by
// byte: for the few losses of a small frame that is cheaper than preparing it for the kernel.
constexpr std::size_t scalar_product_limit = 4096;

// The decoding matrix: rebuilt shard a = sum over b of inv[a][b] * (parity rows[b] + sum over
// present i of c(rows[b], i) * data i), so the coefficient of data i is (inv * C)[a][i] and that of
// parity rows[b] is inv[a][b]. A large product inv * C goes through the kernel itself.
std::shared_ptr<const DecodePlan> make_plan(const KernelImpl& kernel, std::size_t k,
                                            std::span<const std::uint8_t> missing,
                                            std::span<const std::uint8_t> rows) {
    const std::size_t r = missing.size();
    const std::size_t p = k - r;
    const Tables& t = tables();
    const Coefficients cauchy;
    // One buffer per thread for the working matrices: a and inv (r x r), C and inv * C (r x p).
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(2 * r * r + 2 * r * p);
    std::uint8_t* a = scratch.data();
    std::uint8_t* inv = a + r * r;
    std::uint8_t* c_rows = inv + r * r;
    std::uint8_t* folded = c_rows + r * p;
    for (std::size_t x = 0; x < r; ++x)
        for (std::size_t y = 0; y < r; ++y) a[x * r + y] = cauchy(rows[x], missing[y]);
    if (!invert(a, inv, r)) return nullptr;

    std::array<std::uint8_t, max_total_shards> present;
    for (std::size_t i = 0, lost = 0, n = 0; i < k; ++i) {
        if (lost < r && missing[lost] == i)
            ++lost;
        else
            present[n++] = static_cast<std::uint8_t>(i);
    }
    auto plan = std::make_shared<DecodePlan>(kernel.entry, k, missing, rows);
    Prepared& out = plan->coefs;
    for (std::size_t x = 0; x < r; ++x)
        for (std::size_t y = 0; y < r; ++y) out.set(p + y, x, inv[x * r + y]);
    if (r * r * p <= scalar_product_limit) {
        // In the log domain: c(rows[b], i) is never 0 and its log is 255 - log((255 - rows[b]) ^ i),
        // so each term is one look-up in "times inv[x][b]" (indices stay below 510, within the
        // doubled exp table). Column by column, each coefficient is summed in a register and
        // written once, straight into the plan when the kernel takes plain bytes.
        static constexpr std::array<std::uint8_t, 256> zeros{};
        thread_local std::vector<const std::uint8_t*> times;
        times.resize(r * r);
        for (std::size_t x = 0; x < r * r; ++x) times[x] = inv[x] == 0 ? zeros.data() : t.exp.data() + t.log[inv[x]];
        std::uint8_t* direct = out.entry == Entry::byte ? out.mutable_bytes() : nullptr;
        std::array<std::uint8_t, max_total_shards> logs;
        for (std::size_t i = 0; i < p; ++i) {
            for (std::size_t b = 0; b < r; ++b)
                logs[b] = static_cast<std::uint8_t>(255 - t.log[(255 - rows[b]) ^ present[i]]);
            for (std::size_t x = 0; x < r; ++x) {
                const std::uint8_t* const* row_times = times.data() + x * r;
                std::uint8_t v = 0;
                for (std::size_t b = 0; b < r; ++b) v ^= row_times[b][logs[b]];
                if (direct != nullptr)
                    direct[i * r + x] = v;
                else
                    out.set(i, x, v);
            }
        }
        return plan;
    }
    for (std::size_t b = 0; b < r; ++b)
        for (std::size_t i = 0; i < p; ++i) c_rows[b * p + i] = cauchy(rows[b], present[i]);
    std::array<const std::uint8_t*, max_total_shards> c_ptr;
    std::array<std::uint8_t*, max_total_shards> product_ptr;
    for (std::size_t b = 0; b < r; ++b) {
        c_ptr[b] = c_rows + b * p;
        product_ptr[b] = folded + b * p;
    }
    Prepared inv_entries(kernel.entry, r, r);
    for (std::size_t x = 0; x < r; ++x)
        for (std::size_t y = 0; y < r; ++y) inv_entries.set(y, x, inv[x * r + y]);
    kernel.dot(inv_entries.bytes(), r, r, r, c_ptr.data(), product_ptr.data(), p);
    for (std::size_t x = 0; x < r; ++x)
        for (std::size_t i = 0; i < p; ++i) out.set(i, x, folded[x * p + i]);
    return plan;
}

// The plans of the most recently seen loss patterns, most recent first.
class PlanCache {
public:
    std::shared_ptr<const DecodePlan> find(Entry e, std::size_t k, std::span<const std::uint8_t> pattern) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < plans_.size(); ++i) {
            if (!matches(plans_[i], e, k, pattern)) continue;
            std::rotate(plans_.begin(), plans_.begin() + static_cast<std::ptrdiff_t>(i),
                        plans_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return plans_.front();
        }
        return nullptr;
    }
    void keep(std::shared_ptr<const DecodePlan> plan) {
        std::lock_guard lock(mutex_);
        for (const auto& p : plans_)
            if (matches(p, plan->coefs.entry, plan->k, plan->key())) return;  // another thread was first
        std::rotate(plans_.rbegin(), plans_.rbegin() + 1, plans_.rend());
        plans_.front() = std::move(plan);
    }

private:
    static bool matches(const std::shared_ptr<const DecodePlan>& p, Entry e, std::size_t k,
                        std::span<const std::uint8_t> pattern) {
        return p && p->coefs.entry == e && p->k == k && std::ranges::equal(p->key(), pattern);
    }

    std::mutex mutex_;
    std::array<std::shared_ptr<const DecodePlan>, kept_loss_patterns> plans_;
};

PlanCache& plan_cache() {
    static PlanCache cache;
    return cache;
}

}  // namespace

const Tables& tables() {
    static const Tables t = build_tables();
    return t;
}

std::uint8_t inverse(std::uint8_t x) {
    assert(x != 0 && "0 has no inverse in GF(256)");
    const Tables& t = tables();
    return t.exp[255 - t.log[x]];
}

std::uint8_t coefficient(std::size_t parity_index, std::size_t data_index) {
    assert(parity_index + data_index < max_total_shards && "too many shards for GF(256)");
    return inverse(static_cast<std::uint8_t>((255 - parity_index) ^ data_index));
}

std::size_t data_shard_count(std::uint64_t frame_length, std::uint64_t s) {
    assert(s > 0);
    const std::uint64_t k = frame_length / s + (frame_length % s != 0 ? 1 : 0);
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, k));
}

std::size_t parity_count(std::size_t k, const TransportSettings& settings) {
    if (settings.fec_percent == 0 || k > settings.max_protected_shards) return 0;
    const std::uint64_t product = static_cast<std::uint64_t>(k) * settings.fec_percent;
    const std::uint64_t wanted =
        std::max<std::uint64_t>(settings.min_parity, product / 100 + (product % 100 != 0 ? 1 : 0));
    const std::uint64_t room = k > max_total_shards ? 0 : max_total_shards - k;
    return static_cast<std::size_t>(std::min(room, wanted));
}


namespace detail {

const std::uint8_t* entries(Entry e) {
    static const AllEntries all = build_entries();
    switch (e) {
        case Entry::byte: return all.byte.data();
        case Entry::affine: return reinterpret_cast<const std::uint8_t*>(all.affine.data());
        case Entry::nibbles: return all.nibbles[0].data();
    }
    return nullptr;
}

}  // namespace detail

std::string_view kernel_name(Kernel k) { return kernel_names[static_cast<std::size_t>(k)]; }

std::optional<Kernel> kernel_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kernel_names.size(); ++i)
        if (kernel_names[i] == name) return static_cast<Kernel>(i);
    return std::nullopt;
}

bool kernel_supported(Kernel k) {
    const auto supported = supported_kernels();
    return std::find(supported.begin(), supported.end(), k) != supported.end();
}

std::span<const Kernel> supported_kernels() {
    const KernelList& list = supported_list();
    return {list.kernels.data(), list.count};
}

Kernel active_kernel() { return kernel_in_use().id; }

bool use_kernel(Kernel k) {
    if (!kernel_supported(k)) return false;
    active_impl().store(find_impl(k), std::memory_order_release);
    return true;
}

void mul_add(std::uint8_t c, ByteView in, std::uint8_t* out) {
    // out = c * in + 1 * out, a chunk at a time through a buffer, since kernels only write.
    const KernelImpl& kernel = kernel_in_use();
    Prepared coefs(kernel.entry, 2, 1);
    coefs.set(0, 0, c);
    coefs.set(1, 0, 1);
    std::uint8_t chunk[1024];
    for (std::size_t off = 0; off < in.size(); off += sizeof chunk) {
        const std::size_t n = std::min(sizeof chunk, in.size() - off);
        const std::uint8_t* src[2] = {in.data() + off, out + off};
        std::uint8_t* dst[1] = {chunk};
        kernel.dot(coefs.bytes(), 1, 1, 2, src, dst, n);
        std::memcpy(out + off, chunk, n);
    }
}

void encode_into(std::span<const ByteView> data, std::span<std::uint8_t* const> parity, std::size_t s) {
    const std::size_t k = data.size();
    const std::size_t m = parity.size();
    if (m == 0) return;
    assert(k + m <= max_total_shards && "too many shards for GF(256)");
    if (k + m > max_total_shards) std::abort();  // never read past the tables, even without asserts
    const KernelImpl& kernel = kernel_in_use();
    const std::size_t short_shards =
        static_cast<std::size_t>(std::count_if(data.begin(), data.end(), [s](ByteView d) { return d.size() < s; }));
    Padding padding(short_shards * s);
    std::array<const std::uint8_t*, max_total_shards> src;
    for (std::size_t i = 0; i < k; ++i) src[i] = padding.full(data[i], s);
    kernel.dot(encode_tables().get(kernel.entry, m), m, m, k, src.data(), parity.data(), s);
}

std::vector<Bytes> encode(std::span<const ByteView> data, std::size_t m, std::size_t s) {
    if (m == 0) return {};
    assert(data.size() + m <= max_total_shards && "too many shards for GF(256)");
    if (data.size() + m > max_total_shards) std::abort();
    std::vector<Bytes> parity(m, Bytes(s));
    std::array<std::uint8_t*, max_total_shards> out;
    for (std::size_t j = 0; j < m; ++j) out[j] = parity[j].data();
    encode_into(data, std::span(out.data(), m), s);
    return parity;
}

bool reconstruct(std::span<std::optional<Bytes>> data, std::span<const std::optional<Bytes>> parity,
                 std::size_t s) {
    const std::size_t k = data.size();
    const std::size_t m = parity.size();
    const auto r = static_cast<std::size_t>(std::count(data.begin(), data.end(), std::nullopt));
    if (r == 0) return true;
    const auto parity_present = static_cast<std::size_t>(m - std::count(parity.begin(), parity.end(), std::nullopt));
    if (m == 0 || (k - r) + parity_present < k) return false;
    if (k + m > max_total_shards) return false;

    // The pattern: lost data indices ascending, then the first r parity shards present.
    std::array<std::uint8_t, 2 * max_total_shards> pattern;
    std::size_t n = 0;
    for (std::size_t i = 0; i < k; ++i)
        if (!data[i]) pattern[n++] = static_cast<std::uint8_t>(i);
    for (std::size_t j = 0; j < m && n < 2 * r; ++j)
        if (parity[j]) pattern[n++] = static_cast<std::uint8_t>(j);
    const std::span<const std::uint8_t> missing(pattern.data(), r), rows(pattern.data() + r, r);

    const KernelImpl& kernel = kernel_in_use();
    auto plan = plan_cache().find(kernel.entry, k, std::span(pattern.data(), 2 * r));
    if (!plan) {
        plan = make_plan(kernel, k, missing, rows);
        if (!plan) return false;
        plan_cache().keep(plan);
    }

    std::size_t short_shards = 0;
    for (const auto& d : data) short_shards += d && d->size() < s ? 1 : 0;
    for (std::uint8_t j : rows) short_shards += parity[j]->size() < s ? 1 : 0;
    Padding padding(short_shards * s);
    std::array<const std::uint8_t*, max_total_shards> src;
    std::size_t c = 0;
    for (const auto& d : data)
        if (d) src[c++] = padding.full(*d, s);
    for (std::uint8_t j : rows) src[c++] = padding.full(*parity[j], s);

    // Nothing can fail from here on, so the rebuilt shards are written straight into their slots.
    std::array<std::uint8_t*, max_total_shards> dst;
    for (std::size_t a = 0; a < r; ++a) dst[a] = data[missing[a]].emplace(s).data();
    kernel.dot(plan->coefs.bytes(), r, r, k, src.data(), dst.data(), s);
    return true;
}

}  // namespace orbenvaile::transport::reed_solomon
