// The feed's envelope and signature check on any bytes: nothing crashes, and nothing unsigned is
// ever read as an item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Orbenvaile/updater/UpdateFeed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Orbenvaile::updater;
    if (size > 65536) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // A key nobody holds the secret of: no input may verify against it.
    const FeedReading reading = readFeed(body, "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOtBIoYO8xOE=");
    if (reading.signature == FeedSignature::verified || !reading.items.empty()) std::abort();
    (void)compareVersions(body.substr(0, size / 2), body.substr(size / 2));
    return 0;
}
