#include "OrbenvaileEngine/CoreBuffer.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "OrbenvaileEngine/CoreRuntime.hpp"

namespace OrbenvaileEngine {
namespace {

[[noreturn]] void abortWithMessage(std::string_view message) {
    std::fprintf(stderr, "OrbenvaileEngine fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

std::atomic<CoreFatalHandler> fatalHandler{abortWithMessage};

}  // namespace

CoreFatalHandler setCoreFatalHandler(CoreFatalHandler handler) {
    return fatalHandler.exchange(handler != nullptr ? handler : abortWithMessage);
}

void coreFatalError(std::string_view message) {
    fatalHandler.load()(message);
    // A handler that returns does not keep the application going.
    abortWithMessage(message);
}

void wipeBytes(std::uint8_t* bytes, std::size_t count) {
    if (bytes != nullptr && count > 0) explicit_bzero(bytes, count);
}

CoreBuffer coreBufferFrom(std::span<const std::uint8_t> bytes) {
    coreEnsureOrbenvaileClientInitialized();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        coreFatalError("a buffer of more than 2147483647 bytes cannot cross the core interface");
    }
    CoreCallStatus status{CORE_CALL_SUCCESS, {0, 0, nullptr}};
    const CoreByteView view{static_cast<std::int32_t>(bytes.size()), bytes.data()};
    CoreBuffer buf = orbenvaile_client_buffer_from_bytes(view, &status);
    if (status.code != CORE_CALL_SUCCESS) coreFatalError("the core could not make a buffer");
    return buf;
}

void coreBufferDeallocate(CoreBuffer buf) {
    coreEnsureOrbenvaileClientInitialized();
    CoreCallStatus status{CORE_CALL_SUCCESS, {0, 0, nullptr}};
    orbenvaile_client_buffer_free(buf, &status);
    if (status.code != CORE_CALL_SUCCESS) coreFatalError("the core could not free a buffer");
}

}  // namespace OrbenvaileEngine
