#include "orbenvaile/model/core_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "orbenvaile/model/core_call.hpp"

namespace orbenvaile::model {

CoreWriter::~CoreWriter() { std::free(data_); }

void CoreWriter::append(const std::uint8_t* bytes, std::size_t n) {
    if (n == 0) return;
    if (n > capacity_ - len_) {
        if (n > std::numeric_limits<std::size_t>::max() / 2 - len_) throw std::bad_alloc();
        const std::size_t wanted = std::max(len_ + n, std::max<std::size_t>(64, capacity_ * 2));
        // The storage becomes a CoreBuffer, which the core's buffer entries free with free().
        auto* p = static_cast<std::uint8_t*>(std::realloc(data_, wanted));
        if (p == nullptr) throw std::bad_alloc();
        data_ = p;
        capacity_ = wanted;
    }
    std::memcpy(data_ + len_, bytes, n);
    len_ += n;
}

void CoreWriter::append_count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a count or length above 2147483647 cannot cross the core interface");
    }
    append_be<std::uint32_t>(static_cast<std::uint32_t>(n));
}

CoreBuffer CoreWriter::release() {
    if (data_ == nullptr) {
        CoreBuffer empty = core_buffer_copy(nullptr, 0);
        if (empty.data == nullptr) throw std::bad_alloc();
        return empty;
    }
    CoreBuffer out{capacity_, len_, data_};
    data_ = nullptr;
    len_ = capacity_ = 0;
    return out;
}

}  // namespace orbenvaile::model
