// The core's strict lift of the event and option records, fed arbitrary bytes. The first byte
// picks the record; whatever is read whole must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orbenvaile/model/core_call.hpp"
#include "orbenvaile/model/record_codecs.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    switch (data[0] % 9) {
        case 0: lift_and_rewrite<HostEvent>(rest, n); break;
        case 1: lift_and_rewrite<ViewerEvent>(rest, n); break;
        case 2: lift_and_rewrite<HostOptions>(rest, n); break;
        case 3: lift_and_rewrite<ViewerOptions>(rest, n); break;
        case 4: lift_and_rewrite<InputEvent>(rest, n); break;
        case 5: lift_and_rewrite<CallMachineEvent>(rest, n); break;
        case 6: lift_and_rewrite<AccountCheck>(rest, n); break;
        case 7: lift_and_rewrite<BackendSettings>(rest, n); break;
        case 8: lift_and_rewrite<PlatformError>(rest, n); break;
    }
    return 0;
}
