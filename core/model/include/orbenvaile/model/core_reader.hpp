// The core's strict reader of boundary values: every read checks what remains first, and every
// refusal carries the exact text that the application side receives with a status-2 failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::model {

// Why a boundary value could not be read, e.g. "unexpected byte for Boolean".
struct ReadFailure {
    std::string text;
    bool operator==(const ReadFailure&) const = default;
};

using ReadStatus = Status<ReadFailure>;

class CoreReader {
public:
    explicit CoreReader(ByteView data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - pos_; }
    bool empty() const { return remaining() == 0; }

    // The next `n` bytes; fails with "not enough bytes remaining in buffer (R < N)".
    ReadStatus take(std::size_t n, ByteView& out);

    // An i32 count or length that must not be negative.
    ReadStatus count(std::size_t& out);

private:
    ByteView data_;
    std::size_t pos_ = 0;
};

// The text of a short read: "not enough bytes remaining in buffer (R < N)".
ReadFailure not_enough_bytes(std::size_t remaining, std::size_t needed);

// The text of bytes left after a whole value: "junk data left in buffer after lifting (count: K)".
ReadFailure junk_left(std::size_t count);

// "Invalid E enum value: N".
ReadFailure invalid_case(const char* enumeration, std::int32_t number);

// Checks that `text` is UTF-8; the failure says where and how it is not.
ReadStatus check_utf8(ByteView text);

}  // namespace orbenvaile::model
