#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "orbenvaile_core.h"

namespace {

CoreCallStatus fresh() { return CoreCallStatus{0, {0, 0, nullptr}}; }

std::string message_of(CoreCallStatus& st) {
    std::string m(reinterpret_cast<const char*>(st.errorBuf.data), st.errorBuf.len);
    CoreCallStatus free_st = fresh();
    orbenvaile_client_buffer_free(st.errorBuf, &free_st);
    EXPECT_EQ(free_st.code, 0);
    return m;
}

void release(CoreBuffer b) {
    CoreCallStatus st = fresh();
    orbenvaile_client_buffer_free(b, &st);
    ASSERT_EQ(st.code, 0);
}

TEST(CoreBuffer, FromBytesCopies) {
    std::uint8_t src[4] = {9, 8, 7, 6};
    CoreCallStatus st = fresh();
    CoreBuffer b = orbenvaile_client_buffer_from_bytes(CoreByteView{4, src}, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_EQ(b.len, 4u);
    EXPECT_EQ(b.capacity, 4u);
    ASSERT_NE(b.data, src);
    src[0] = 0;
    EXPECT_EQ(b.data[0], 9);
    EXPECT_EQ(std::memcmp(b.data + 1, src + 1, 3), 0);
    release(b);
}

TEST(CoreBuffer, EmptyBufferHasPlaceholderDataAndFreesNothing) {
    CoreCallStatus st = fresh();
    CoreBuffer a = orbenvaile_client_buffer_from_bytes(CoreByteView{0, nullptr}, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_EQ(a.len, 0u);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_NE(a.data, nullptr);
    CoreBuffer b = orbenvaile_client_buffer_alloc(0, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_NE(b.data, nullptr);
    // Freeing a capacity-0 placeholder, or one that is all zero, releases nothing.
    release(a);
    release(b);
    release(CoreBuffer{0, 0, nullptr});
}

TEST(CoreBuffer, AllocZeroFills) {
    CoreCallStatus st = fresh();
    CoreBuffer b = orbenvaile_client_buffer_alloc(4096, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_EQ(b.len, 4096u);
    EXPECT_EQ(b.capacity, 4096u);
    for (std::uint64_t i = 0; i < b.len; ++i) ASSERT_EQ(b.data[i], 0) << i;
    release(b);
}

TEST(CoreBuffer, ReserveKeepsBytes) {
    std::uint8_t src[3] = {1, 2, 3};
    CoreCallStatus st = fresh();
    CoreBuffer b = orbenvaile_client_buffer_from_bytes(CoreByteView{3, src}, &st);
    b = orbenvaile_client_buffer_reserve(b, 1000, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_EQ(b.len, 3u);
    EXPECT_GE(b.capacity, 1003u);
    EXPECT_EQ(std::memcmp(b.data, src, 3), 0);
    // Room that is already there needs no new storage.
    std::uint8_t* before = b.data;
    b = orbenvaile_client_buffer_reserve(b, 10, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_EQ(b.data, before);
    release(b);

    // A placeholder grows into storage of its own.
    CoreBuffer e = orbenvaile_client_buffer_alloc(0, &st);
    e = orbenvaile_client_buffer_reserve(e, 16, &st);
    ASSERT_EQ(st.code, 0);
    EXPECT_EQ(e.len, 0u);
    EXPECT_GE(e.capacity, 16u);
    release(e);
}

TEST(CoreBuffer, FailuresReportStatusTwoWithAMessage) {
    static std::uint8_t byte = 0;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        int entry;  // 0 from_bytes, 1 free, 2 reserve, 3 alloc
        CoreByteView view;
        CoreBuffer buf;
        std::uint64_t amount;
    };
    const Case cases[] = {
        {"negative view length", 0, {-1, &byte}, {}, 0},
        {"null view data with length", 0, {5, nullptr}, {}, 0},
        {"free: len above capacity", 1, {}, {1, 2, &byte}, 0},
        {"free: null data with len", 1, {}, {0, 3, nullptr}, 0},
        {"free: null data with capacity", 1, {}, {3, 0, nullptr}, 0},
        {"reserve: len above capacity", 2, {}, {1, 2, &byte}, 1},
        {"reserve: null data with capacity", 2, {}, {8, 0, nullptr}, 1},
        {"reserve: len plus additional overflows", 2, {}, {1, 1, &byte}, max},
        {"alloc: cannot be allocated", 3, {}, {}, max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreCallStatus st = fresh();
        CoreBuffer out{};
        switch (c.entry) {
            case 0: out = orbenvaile_client_buffer_from_bytes(c.view, &st); break;
            case 1: orbenvaile_client_buffer_free(c.buf, &st); break;
            case 2: out = orbenvaile_client_buffer_reserve(c.buf, c.amount, &st); break;
            case 3: out = orbenvaile_client_buffer_alloc(c.amount, &st); break;
        }
        EXPECT_EQ(st.code, CORE_CALL_UNEXPECTED_ERROR);
        EXPECT_FALSE(message_of(st).empty());
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.len, 0u);
    }
}

}  // namespace
