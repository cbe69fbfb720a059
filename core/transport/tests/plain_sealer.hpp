// A stand-in envelope for tests: sealing leaves the bytes as they are, so a test reads the plain
// datagrams a machine queued. Path packets are counted and carry their time.
#pragma once

#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::testing {

class PlainSealer : public Sealer {
public:
    Bytes seal(ByteView plain) override {
        ++sealed;
        return Bytes(plain.begin(), plain.end());
    }
    std::optional<Bytes> path_packet(std::uint64_t time_ms) override {
        path_times.push_back(time_ms);
        return Bytes{0xEE};
    }
    int sealed = 0;
    std::vector<std::uint64_t> path_times;
};

// A link that is up and open, sealing with `sealer`.
inline DatagramLink open_link(Sealer* sealer) {
    DatagramLink l;
    l.seal = sealer;
    l.route = true;
    return l;
}

inline bool is_path_packet(const Bytes& b) { return b.size() == 1 && b[0] == 0xEE; }

// The parsed datagrams of `sent`, skipping path packets. Views point into `sent`.
inline std::vector<wire::Datagram> parse_all(const std::vector<Bytes>& sent) {
    std::vector<wire::Datagram> out;
    for (const Bytes& b : sent)
        if (!is_path_packet(b))
            if (auto d = wire::datagram::parse(b)) out.push_back(*d);
    return out;
}

template <class T>
std::vector<T> only(const std::vector<wire::Datagram>& all) {
    std::vector<T> out;
    for (const auto& d : all)
        if (const T* t = d.get_if<T>()) out.push_back(*t);
    return out;
}

}  // namespace orbenvaile::testing
