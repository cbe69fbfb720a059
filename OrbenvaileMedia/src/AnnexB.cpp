#include "OrbenvaileMedia/AnnexB.hpp"

#include <optional>
#include <stdexcept>

namespace OrbenvaileMedia::AnnexB {

std::vector<Data> split(ByteView bytes) {
    const std::size_t n = bytes.size();
    std::vector<Data> units;
    if (n <= 2) return units;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < n;) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t begin = starts[k];
        std::size_t end = n;
        if (k + 1 < starts.size()) {
            end = starts[k + 1] - 3;
            while (end > begin && bytes[end - 1] == 0) --end;
        }
        if (end > begin) units.emplace_back(bytes.begin() + begin, bytes.begin() + end);
    }
    return units;
}

Data join(const std::vector<Data>& units) {
    std::size_t total = 0;
    for (const auto& u : units) total += startCode.size() + u.size();
    Data out;
    out.reserve(total);
    for (const auto& u : units) {
        out.insert(out.end(), startCode.begin(), startCode.end());
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

std::optional<std::vector<Data>> unitsFromLengthPrefixed(ByteView bytes, int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) return std::nullopt;
    const auto size = static_cast<std::size_t>(lengthSize);
    std::vector<Data> units;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < size) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | bytes[at + i];
        at += size;
        if (bytes.size() - at < length) return std::nullopt;
        units.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
        at += length;
    }
    return units;
}

Data lengthPrefixed(const std::vector<Data>& units) {
    std::size_t total = 0;
    for (const auto& u : units) {
        if (u.size() > 0xFFFFFFFFu) throw std::length_error("NAL unit too long for a 4-byte length");
        total += 4 + u.size();
    }
    Data out;
    out.reserve(total);
    for (const auto& u : units) {
        const auto n = static_cast<std::uint32_t>(u.size());
        out.push_back(static_cast<std::uint8_t>(n >> 24));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

std::optional<Data> fromLengthPrefixed(ByteView bytes, int lengthSize) {
    auto units = unitsFromLengthPrefixed(bytes, lengthSize);
    if (!units) return std::nullopt;
    return join(*units);
}

namespace {

// Calls f(begin, end) for each unit split() finds, without copying any.
template <class F>
void forEachUnit(ByteView bytes, F&& f) {
    const std::size_t n = bytes.size();
    if (n <= 2) return;
    std::optional<std::size_t> begin;
    for (std::size_t i = 0; i + 2 < n;) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (begin) {
                std::size_t end = i;
                while (end > *begin && bytes[end - 1] == 0) --end;
                if (end > *begin) f(*begin, end);
            }
            begin = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    if (begin && n > *begin) f(*begin, n);
}

}  // namespace

// The encoder's every frame goes through here: one pass to size, one to write, one allocation.
void toLengthPrefixed(ByteView bytes, Data& out) {
    std::size_t total = 0;
    forEachUnit(bytes, [&](std::size_t begin, std::size_t end) {
        if (end - begin > 0xFFFFFFFFu) throw std::length_error("NAL unit too long for a 4-byte length");
        total += 4 + (end - begin);
    });
    out.clear();
    out.reserve(total);
    forEachUnit(bytes, [&](std::size_t begin, std::size_t end) {
        const auto n = static_cast<std::uint32_t>(end - begin);
        out.push_back(static_cast<std::uint8_t>(n >> 24));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
    });
}

Data toLengthPrefixed(ByteView bytes) {
    Data out;
    toLengthPrefixed(bytes, out);
    return out;
}

}  // namespace OrbenvaileMedia::AnnexB
