// How the core runs every exported entry: nothing thrown inside may leave it. A failure that is
// not the entry's declared error ends the call with status 2 and its message.
#pragma once

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "orbenvaile_core.h"

namespace orbenvaile::model {

// A buffer the core allocated holding `bytes`; all zero when even that allocation fails.
CoreBuffer core_buffer_copy(const std::uint8_t* bytes, std::size_t len) noexcept;

// Why `buf` is no buffer of ours (its length past its capacity, or null data with a size), or null.
const char* core_buffer_invalid_reason(const CoreBuffer& buf) noexcept;

// Gives back the storage of a valid buffer that the core owns.
void core_buffer_release(CoreBuffer buf) noexcept;

// Writes status 2 with `message` as bare UTF-8.
void set_unexpected(CoreCallStatus* status, std::string_view message) noexcept;

// Runs `body` and turns any escaping exception into status 2. Returns `fallback` then.
template <class R, class F>
R core_call(CoreCallStatus* status, R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        set_unexpected(status, "out of memory");
    } catch (const std::exception& e) {
        set_unexpected(status, e.what());
    } catch (...) {
        set_unexpected(status, "unknown failure");
    }
    return fallback;
}

}  // namespace orbenvaile::model
