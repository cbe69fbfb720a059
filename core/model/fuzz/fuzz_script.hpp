// What the structure-aware fuzz targets share: a fuzz input read front to back as a script of
// choices (a read past the end gives zeros, so every input is a whole script), the writer that
// makes such scripts for the committed seeds, and the hook that writes a target's seeds.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orbenvaile/model/bytes.hpp"

// A rule the target checks; a broken one names itself and aborts, which the fuzzer reports.
#define ORBENVAILE_FUZZ_CHECK(condition)                                                 \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (false)

namespace orbenvaile::fuzzing {

class Script {
public:
    explicit Script(ByteView input) : in_(input) {}

    bool done() const { return at_ >= in_.size(); }
    std::size_t left() const { return done() ? 0 : in_.size() - at_; }

    std::uint8_t u8() { return done() ? 0 : in_[at_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
    std::uint32_t u32() { return std::uint32_t{u16()} << 16 | u16(); }
    std::uint64_t u64() { return std::uint64_t{u32()} << 32 | u32(); }
    bool flag() { return (u8() & 1) != 0; }
    // A choice below n (0 when n is 0): one byte, or two when n is larger than 256.
    std::size_t pick(std::size_t n) {
        if (n == 0) return 0;
        return (n <= 256 ? u8() : u16()) % n;
    }
    // Up to `max` bytes, behind a length of one byte (two when max is larger than 255).
    Bytes bytes(std::size_t max) {
        const std::size_t want = (max <= 255 ? u8() : u16()) % (max + 1);
        const std::size_t n = std::min(want, left());
        Bytes out(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    // N bytes, for keys and nonces.
    template <std::size_t N>
    std::array<std::uint8_t, N> array() {
        std::array<std::uint8_t, N> a{};
        for (auto& b : a) b = u8();
        return a;
    }
    std::string text(std::size_t max) {
        const Bytes b = bytes(max);
        return std::string(b.begin(), b.end());
    }

private:
    ByteView in_;
    std::size_t at_ = 0;
};

// Writes the choices a `Script` reads back, in the same widths.
class ScriptWriter {
public:
    ScriptWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ScriptWriter& u16(std::uint16_t v) {
        return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
    }
    ScriptWriter& u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
    }
    ScriptWriter& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v));
    }
    ScriptWriter& flag(bool v) { return u8(v ? 1 : 0); }
    ScriptWriter& pick(std::size_t choice, std::size_t n) {
        return n <= 256 ? u8(static_cast<std::uint8_t>(choice)) : u16(static_cast<std::uint16_t>(choice));
    }
    ScriptWriter& bytes(ByteView b, std::size_t max) {
        if (max <= 255)
            u8(static_cast<std::uint8_t>(b.size()));
        else
            u16(static_cast<std::uint16_t>(b.size()));
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ScriptWriter& text(std::string_view t, std::size_t max) { return bytes(as_bytes(t), max); }
    ScriptWriter& raw(ByteView b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }

    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// When ORBENVAILE_FUZZ_SEEDS names a directory, writes the seeds `make()` returns into it and ends
// the process: `scripts/fuzz --seeds` rewrites the committed corpora so, from the project's own
// encoders. Called from a target's LLVMFuzzerInitialize.
template <class Make>
void write_seeds_if_asked(Make&& make) {
    const char* dir = std::getenv("ORBENVAILE_FUZZ_SEEDS");
    if (dir == nullptr || *dir == '\0') return;
    const std::vector<Bytes> seeds = make();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string name = std::string(dir) + "/seed-" + (i < 10 ? "0" : "") + std::to_string(i);
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        if (!f) std::exit(1);
    }
    std::exit(0);
}

}  // namespace orbenvaile::fuzzing

// The target's LLVMFuzzerInitialize, which writes `make()`'s seeds when asked (see above).
#define ORBENVAILE_FUZZ_SEEDS(make)                        \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {   \
        ::orbenvaile::fuzzing::write_seeds_if_asked(make); \
        return 0;                                          \
    }
