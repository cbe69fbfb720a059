// Both ends of one session's datagram envelope for tests: the host side seals into a link, the
// viewer side opens what the link carried (and the reverse).
#pragma once

#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::testing {

inline crypto::Secret<32> key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> k;
    k.fill(b);
    return crypto::Secret<32>(k);
}

struct SealPair {
    transport::DatagramSeal host{key_of(1), key_of(2), 77, transport::Direction::FromHost};
    transport::DatagramSeal viewer{key_of(2), key_of(1), 77, transport::Direction::FromViewer};
};

// A link that is up and open, sealing with `seal`.
inline transport::DatagramLink open_link(transport::DatagramSeal& seal) {
    transport::DatagramLink l;
    l.seal = &seal;
    l.route = true;
    return l;
}

// Opens every sealed packet with `opener` and keeps the plain bytes; MAC-only packets (which do
// not open) are counted in `unopened`.
inline std::vector<Bytes> open_all(transport::DatagramSeal& opener, const std::vector<Bytes>& sent,
                                   int* unopened = nullptr) {
    std::vector<Bytes> out;
    for (const Bytes& b : sent) {
        const auto r = opener.open(b);
        if (r.kind == transport::OpenKind::Opened)
            out.emplace_back(r.plaintext.begin(), r.plaintext.end());
        else if (unopened)
            ++*unopened;
    }
    return out;
}

template <class T>
std::vector<T> only(const std::vector<Bytes>& plain) {
    std::vector<T> out;
    for (const Bytes& b : plain)
        if (auto d = wire::datagram::parse(b))
            if (const T* t = d->get_if<T>()) out.push_back(*t);
    return out;
}

}  // namespace orbenvaile::testing
