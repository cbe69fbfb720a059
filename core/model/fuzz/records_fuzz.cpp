// The core's strict lift of every type that crosses the interface on its own, fed arbitrary bytes.
// The first two bytes pick the type; whatever is read whole must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orbenvaile/model/core_call.hpp"
#include "orbenvaile/model/record_builders.hpp"
#include "orbenvaile/model/record_codecs.hpp"
#include "value_builder.hpp"

namespace {

using namespace orbenvaile::model;

template <class T>
void lift_and_rewrite(const std::uint8_t* data, std::size_t size) {
    const CoreBuffer buf = core_buffer_copy(data, size);
    if (buf.data == nullptr) return;
    auto value = lift<T>(buf);
    if (!value) return;
    const orbenvaile::Bytes again = encode(*value);
    if (again.size() != size || (size > 0 && std::memcmp(again.data(), data, size) != 0)) std::abort();
}

using Lift = void (*)(const std::uint8_t*, std::size_t);
#define ORBENVAILE_LIFT_ENTRY(T) &lift_and_rewrite<T>,
constexpr Lift kLifts[] = {ORBENVAILE_MODEL_ROOT_TYPES(ORBENVAILE_LIFT_ENTRY)};
#undef ORBENVAILE_LIFT_ENTRY
constexpr std::size_t kTypes = sizeof(kLifts) / sizeof(kLifts[0]);

// One seed per type: the encoding of its first value, which every reader takes.
std::vector<orbenvaile::Bytes> seeds() {
    std::vector<orbenvaile::Bytes> out;
    std::uint16_t i = 0;
#define ORBENVAILE_SEED_ENTRY(T)                                       \
    {                                                                  \
        orbenvaile::fuzzing::ScriptWriter w;                           \
        w.u16(i++).raw(encode(orbenvaile::fuzzing::first_value<T>())); \
        out.push_back(w.take());                                       \
    }
    ORBENVAILE_MODEL_ROOT_TYPES(ORBENVAILE_SEED_ENTRY)
#undef ORBENVAILE_SEED_ENTRY
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 65536) return 0;
    const std::size_t which = (std::size_t{data[0]} << 8 | data[1]) % kTypes;
    kLifts[which](data + 2, size - 2);
    return 0;
}
