// Length-prefixed reading with every length size: nothing crashes, and what is read writes back
// to the same bytes when the lengths were 4 bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "OrbenvaileMedia/AnnexB.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace OrbenvaileMedia;
    if (size < 1 || size > 65536) return 0;
    const int lengthSize = data[0] % 6;  // 0 and 5 must be refused
    const ByteView rest(data + 1, size - 1);
    const auto units = AnnexB::unitsFromLengthPrefixed(rest, lengthSize);
    if (units && (lengthSize < 1 || lengthSize > 4)) std::abort();
    if (units && lengthSize == 4) {
        const auto again = AnnexB::lengthPrefixed(*units);
        if (again.size() != rest.size() || !std::equal(again.begin(), again.end(), rest.begin())) std::abort();
    }
    (void)AnnexB::fromLengthPrefixed(rest, lengthSize);
    return 0;
}
