// Builds a value of any interface type from a fuzz script: numbers take their bits from the
// script, texts are well-formed UTF-8 (as every text that crosses the interface must be), and
// records and enumerations are filled by the fillers generated from the interface's declaration.
#pragma once

#include <bit>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_script.hpp"
#include "orbenvaile/model/record_builders.hpp"

namespace orbenvaile::fuzzing {

class ValueBuilder {
public:
    explicit ValueBuilder(Script& script) : s_(script) {}

    std::size_t pick(std::size_t n) { return s_.pick(n); }

    template <class T>
    void operator()(T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            v = s_.flag();
        } else if constexpr (std::is_same_v<T, double>) {
            v = std::bit_cast<double>(s_.u64());
        } else if constexpr (std::is_integral_v<T>) {
            v = static_cast<T>(s_.u64());
        } else {
            model::build(*this, v);
        }
    }
    void operator()(std::string& v) { v = utf8(); }
    void operator()(Bytes& v) { v = s_.bytes(64); }
    template <class T>
    void operator()(std::optional<T>& v) {
        v.reset();
        if (!s_.flag()) return;
        v.emplace();
        (*this)(*v);
    }
    template <class T>
    void operator()(std::vector<T>& v) {
        v.assign(s_.pick(4), T{});
        for (auto& e : v) (*this)(e);
    }

private:
    // Up to 12 code points from every length class, none a surrogate.
    std::string utf8() {
        std::string out;
        const std::size_t n = s_.pick(13);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t cp = s_.u8();
            switch (s_.pick(4)) {
                case 0:
                    cp &= 0x7F;
                    break;
                case 1:
                    cp = 0x80 + (std::uint32_t{s_.u16()} % (0x800 - 0x80));
                    break;
                case 2:
                    cp = 0x800 + (std::uint32_t{s_.u16()} % (0x10000 - 0x800 - 0x800));
                    if (cp >= 0xD800) cp += 0x800;  // past the surrogates
                    break;
                default:
                    cp = 0x10000 + s_.u32() % (0x110000 - 0x10000);
                    break;
            }
            append_utf8(out, cp);
        }
        return out;
    }
    static void append_utf8(std::string& out, std::uint32_t cp) {
        auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | cp >> 6);
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | cp >> 12);
            put(0x80 | (cp >> 6 & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | cp >> 18);
            put(0x80 | (cp >> 12 & 0x3F));
            put(0x80 | (cp >> 6 & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }

    Script& s_;
};

// A value built from an empty script: the first case of every choice, empty texts and lists.
template <class T>
T first_value() {
    Script none{ByteView{}};
    ValueBuilder b(none);
    T v{};
    b(v);
    return v;
}

}  // namespace orbenvaile::fuzzing
