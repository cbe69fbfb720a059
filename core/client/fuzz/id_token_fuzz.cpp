// Identity tokens from peers: the structure check and the sign-in time reader never crash, and a
// token that passes names a kid within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/client/verifier/token_verifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile::client;
    if (size > 20000) return 0;
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = verifier::check_token(token); parsed.ok()) {
        if (parsed->kid.empty() || parsed->kid.size() > 128 || size > verifier::kMaxTokenBytes) std::abort();
    }
    (void)identity::read_auth_time(token);
    return 0;
}
