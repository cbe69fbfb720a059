// The core's writer of boundary values. It writes straight into storage of the core's allocator,
// so that the finished bytes become a CoreBuffer without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile_core.h"

namespace orbenvaile::model {

class CoreWriter {
public:
    CoreWriter() = default;
    CoreWriter(const CoreWriter&) = delete;
    CoreWriter& operator=(const CoreWriter&) = delete;
    ~CoreWriter();

    void append(const std::uint8_t* bytes, std::size_t n);
    void append(std::string_view text) { append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    template <class T>
    void append_be(T v) {
        std::uint8_t b[sizeof(T)];
        be::store<T>(b, v);
        append(b, sizeof(T));
    }
    // An i32 count or length; one that does not fit cannot cross and abandons the operation.
    void append_count(std::size_t n);

    ByteView bytes() const { return {data_, len_}; }

    // Hands the storage over as a buffer; the writer is empty afterwards.
    CoreBuffer release();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orbenvaile::model
