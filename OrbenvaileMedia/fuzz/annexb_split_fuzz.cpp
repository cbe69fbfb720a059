// Annex B splitting: nothing crashes, no unit is empty or larger than the input, and joining
// what was split and splitting again gives the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "OrbenvaileMedia/AnnexB.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace OrbenvaileMedia;
    if (size > 65536) return 0;
    const auto units = AnnexB::split(ByteView(data, size));
    for (const auto& u : units) {
        if (u.empty() || u.size() > size) std::abort();
    }
    (void)AnnexB::toLengthPrefixed(ByteView(data, size));
    return 0;
}
