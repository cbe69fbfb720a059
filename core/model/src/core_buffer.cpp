// The buffer entries of the core interface. Every buffer that crosses is allocated and released
// here, with malloc/free, so that ownership can pass across the boundary in both directions.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "orbenvaile/model/core_call.hpp"

namespace orbenvaile::model {
namespace {

// An empty buffer still gets a non-null data pointer that is never read.
std::uint8_t empty_placeholder = 0;

// No object may be larger than this, whatever malloc would try.
constexpr std::uint64_t kMaxSize = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

CoreBuffer empty_buffer() { return CoreBuffer{0, 0, &empty_placeholder}; }

CoreBuffer allocate(std::uint64_t size) {
    if (size == 0) return empty_buffer();
    if (size > kMaxSize) throw std::bad_alloc();
    auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (p == nullptr) throw std::bad_alloc();
    return CoreBuffer{size, size, p};
}

// Null data with a nonzero length or capacity, or a length past the capacity, is no buffer of ours.
const char* invalid_reason(const CoreBuffer& buf) {
    if (buf.len > buf.capacity) return "buffer length exceeds its capacity";
    if (buf.data == nullptr && (buf.len != 0 || buf.capacity != 0)) return "buffer has null data but a nonzero length or capacity";
    return nullptr;
}

bool owns_storage(const CoreBuffer& buf) { return buf.capacity > 0 && buf.data != nullptr; }

}  // namespace

CoreBuffer core_buffer_copy(const std::uint8_t* bytes, std::size_t len) noexcept {
    try {
        CoreBuffer out = allocate(len);
        if (len > 0) std::memcpy(out.data, bytes, len);
        return out;
    } catch (...) {
        return CoreBuffer{0, 0, nullptr};
    }
}

const char* core_buffer_invalid_reason(const CoreBuffer& buf) noexcept { return invalid_reason(buf); }

void core_buffer_release(CoreBuffer buf) noexcept {
    if (invalid_reason(buf) == nullptr && owns_storage(buf)) std::free(buf.data);
}

void set_unexpected(CoreCallStatus* status, std::string_view message) noexcept {
    if (status == nullptr) return;
    status->code = CORE_CALL_UNEXPECTED_ERROR;
    status->errorBuf = core_buffer_copy(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
}

}  // namespace orbenvaile::model

using orbenvaile::model::core_call;

namespace {
constexpr CoreBuffer kNoBuffer{0, 0, nullptr};

struct InvalidArgument : std::exception {
    explicit InvalidArgument(const char* why) : why_(why) {}
    const char* what() const noexcept override { return why_; }
    const char* why_;
};
}  // namespace

extern "C" CoreBuffer orbenvaile_client_buffer_from_bytes(CoreByteView bytes, CoreCallStatus* status) {
    return core_call(status, kNoBuffer, [&] {
        if (bytes.len < 0) throw InvalidArgument("byte view has a negative length");
        if (bytes.data == nullptr && bytes.len != 0) throw InvalidArgument("byte view has null data but a nonzero length");
        CoreBuffer out = orbenvaile::model::allocate(static_cast<std::uint64_t>(bytes.len));
        if (bytes.len > 0) std::memcpy(out.data, bytes.data, static_cast<std::size_t>(bytes.len));
        return out;
    });
}

extern "C" void orbenvaile_client_buffer_free(CoreBuffer buf, CoreCallStatus* status) {
    core_call(status, 0, [&] {
        if (const char* why = orbenvaile::model::invalid_reason(buf)) throw InvalidArgument(why);
        if (orbenvaile::model::owns_storage(buf)) std::free(buf.data);
        return 0;
    });
}

extern "C" CoreBuffer orbenvaile_client_buffer_alloc(std::uint64_t size, CoreCallStatus* status) {
    return core_call(status, kNoBuffer, [&] { return orbenvaile::model::allocate(size); });
}

extern "C" CoreBuffer orbenvaile_client_buffer_reserve(CoreBuffer buf, std::uint64_t additional, CoreCallStatus* status) {
    return core_call(status, kNoBuffer, [&] {
        if (const char* why = orbenvaile::model::invalid_reason(buf)) throw InvalidArgument(why);
        if (additional > std::numeric_limits<std::uint64_t>::max() - buf.len) throw InvalidArgument("buffer length plus additional overflows");
        const std::uint64_t wanted = buf.len + additional;
        if (wanted <= buf.capacity) return buf;
        if (wanted > orbenvaile::model::kMaxSize) throw std::bad_alloc();
        // A placeholder or empty buffer has no storage of its own to grow.
        std::uint8_t* old = orbenvaile::model::owns_storage(buf) ? buf.data : nullptr;
        auto* p = static_cast<std::uint8_t*>(std::realloc(old, static_cast<std::size_t>(wanted)));
        if (p == nullptr) throw std::bad_alloc();
        return CoreBuffer{wanted, buf.len, p};
    });
}
