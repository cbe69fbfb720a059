// The application side's handling of CoreBuffer: buffers are made and freed only by the core,
// through its buffer entries; what the application owns it gives back exactly once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orbenvaile_core.h"

namespace OrbenvaileEngine {

using Data = std::vector<std::uint8_t>;

// Stops the process: a broken precondition of the interface, never an outside failure.
[[noreturn]] void coreFatalError(std::string_view message);

// Overwrites bytes that held a secret, in a way the compiler keeps.
void wipeBytes(std::uint8_t* bytes, std::size_t count);

// A new buffer holding a copy of `bytes` (CoreBuffer.from(bytes:)). More than 2147483647 bytes
// cannot cross and stop the process, as does a failure of the core's buffer entry.
CoreBuffer coreBufferFrom(std::span<const std::uint8_t> bytes);

// Gives a buffer that the application owns back to the core (CoreBuffer.deallocate).
void coreBufferDeallocate(CoreBuffer buf);

// Frees the buffer it holds when it goes out of scope, however the scope is left.
class OwnedCoreBuffer {
public:
    explicit OwnedCoreBuffer(CoreBuffer buf) : buf_(buf) {}
    OwnedCoreBuffer(const OwnedCoreBuffer&) = delete;
    OwnedCoreBuffer& operator=(const OwnedCoreBuffer&) = delete;
    ~OwnedCoreBuffer() { coreBufferDeallocate(buf_); }
    const CoreBuffer& get() const { return buf_; }

private:
    CoreBuffer buf_;
};

}  // namespace OrbenvaileEngine
