// Structural equality and hashing of the interface's values on the application side. Texts are
// equal when canonically equivalent (compared and hashed in NFC); an f64 compares as a number,
// so -0 equals +0 and NaN equals nothing; equal values hash equally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OrbenvaileEngine/CoreBuffer.hpp"

namespace OrbenvaileEngine {

// The canonical composed form (NFC) of a UTF-8 text.
std::string normalizedText(std::string_view text);
bool textsEquivalent(std::string_view a, std::string_view b);

// Accumulates what a value feeds it (FNV-1a over 64 bits).
class Hasher {
public:
    void feed(std::uint64_t v);
    void feedBytes(const std::uint8_t* bytes, std::size_t n);
    std::size_t finish() const { return static_cast<std::size_t>(state_); }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

inline bool interfaceEqual(const std::string& a, const std::string& b) { return textsEquivalent(a, b); }
inline bool interfaceEqual(const Data& a, const Data& b) { return a == b; }
inline bool interfaceEqual(double a, double b) { return a == b; }
template <class T>
bool interfaceEqual(const T& a, const T& b) {
    return a == b;
}
// Declared ahead so that each finds the other when nested (an optional sequence of texts).
template <class T>
bool interfaceEqual(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool interfaceEqual(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool interfaceEqual(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || interfaceEqual(*a, *b);
}
template <class T>
bool interfaceEqual(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!interfaceEqual(a[i], b[i])) return false;
    }
    return true;
}

void hashInto(Hasher& h, const std::string& text);
void hashInto(Hasher& h, const Data& bytes);
void hashInto(Hasher& h, double v);
template <class T>
    requires std::is_integral_v<T>
void hashInto(Hasher& h, T v) {
    h.feed(static_cast<std::uint64_t>(v));
}
template <class T>
void hashInto(Hasher& h, const std::optional<T>& v);
template <class T>
void hashInto(Hasher& h, const std::vector<T>& v);
template <class T>
void hashInto(Hasher& h, const std::optional<T>& v) {
    h.feed(v ? 1 : 0);
    if (v) hashInto(h, *v);
}
template <class T>
void hashInto(Hasher& h, const std::vector<T>& v) {
    h.feed(v.size());
    for (const T& element : v) hashInto(h, element);
}

template <class T>
std::size_t hashValue(const T& v) {
    Hasher h;
    hashInto(h, v);
    return h.finish();
}

// A text as a debug description writes it: in double quotes, with quotes and backslashes escaped.
std::string debugText(const std::string& text);
// A list of texts: ["A", "B"].
std::string debugText(const std::vector<std::string>& texts);

}  // namespace OrbenvaileEngine
