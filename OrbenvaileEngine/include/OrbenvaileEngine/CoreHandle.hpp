// What every application-side holder of a core object shares: one core handle, cloned for each
// call that passes it and freed when the holder goes.
#pragma once

#include <cstdint>

namespace OrbenvaileEngine {

// A wrapper of an object that the core made.
class CoreMadeObject {
public:
    virtual ~CoreMadeObject() = default;
    // A new reference to the core object, for a call that consumes it.
    virtual std::uint64_t coreCloneHandle() const = 0;
};

// The wrapper class of each callback interface's core-made objects.
template <class Interface>
struct CoreImplOf;

}  // namespace OrbenvaileEngine
