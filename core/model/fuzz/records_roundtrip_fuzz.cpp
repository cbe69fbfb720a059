// Values of every type that crosses the interface on its own, built from the input: each writes to
// bytes that read back whole to the same value (compared by its bytes too, which holds even for a
// NaN that compares unequal to itself), across a buffer as well as over plain bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orbenvaile/model/core_call.hpp"
#include "orbenvaile/model/record_codecs.hpp"
#include "value_builder.hpp"

namespace {

using namespace orbenvaile;
using namespace orbenvaile::model;

template <class T>
void round_trip(fuzzing::Script& script) {
    fuzzing::ValueBuilder build(script);
    T value{};
    build(value);
    const Bytes bytes = encode(value);
    const auto back = decode<T>(bytes);
    if (!back) std::abort();
    if (encode(*back) != bytes) std::abort();
    if (value == value && !(*back == value)) std::abort();
    auto lifted = lift<T>(lower(value));
    if (!lifted || encode(*lifted) != bytes) std::abort();
}

using RoundTrip = void (*)(fuzzing::Script&);
#define ORBENVAILE_ROUND_TRIP_ENTRY(T) &round_trip<T>,
constexpr RoundTrip kRoundTrips[] = {ORBENVAILE_MODEL_ROOT_TYPES(ORBENVAILE_ROUND_TRIP_ENTRY)};
#undef ORBENVAILE_ROUND_TRIP_ENTRY
constexpr std::size_t kTypes = sizeof(kRoundTrips) / sizeof(kRoundTrips[0]);

// Per type, a script that fills every choice with ones: the second case where there is one, every
// optional present, one element per list.
std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < kTypes; ++i) {
        fuzzing::ScriptWriter w;
        w.u16(static_cast<std::uint16_t>(i)).raw(Bytes(512, 1));
        out.push_back(w.take());
    }
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    fuzzing::Script script(ByteView(data, size));
    kRoundTrips[script.u16() % kTypes](script);
    return 0;
}
