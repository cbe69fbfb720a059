// The stored session record: any bytes read back as a session or nothing, and a session that
// reads writes back to a text that reads as the same session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orbenvaile/client/identity/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile::client;
    if (size > 65536) return 0;
    const auto session = identity::read_session_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (session && identity::read_session_json(identity::session_json(*session)) != session) std::abort();
    return 0;
}
