#include "OrbenvaileMedia/InlineFunction.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace OrbenvaileMedia {
namespace {

// Counts how many of its copies are alive, so a capture destroyed twice or never shows.
struct Counted {
    explicit Counted(int& alive) : alive(&alive) { ++alive; }
    Counted(Counted&& other) noexcept : alive(other.alive) { ++*alive; }
    Counted(const Counted&) = delete;
    ~Counted() { --*alive; }
    int* alive;
};

TEST(InlineFunction, MovesItsCaptureAlongAndDestroysItOnce) {
    int alive = 0;
    int calls = 0;
    {
        InlineFunction<int(int, std::unique_ptr<int>&&)> f =
            [c = Counted(alive), &calls](int a, std::unique_ptr<int>&& b) {
                ++calls;
                return a + *b;
            };
        EXPECT_EQ(alive, 1);
        InlineFunction<int(int, std::unique_ptr<int>&&)> g = std::move(f);
        EXPECT_FALSE(f);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(g(2, std::make_unique<int>(3)), 5);

        InlineFunction<int(int, std::unique_ptr<int>&&)> h;
        EXPECT_FALSE(h);
        h = std::move(g);
        EXPECT_EQ(h(1, std::make_unique<int>(1)), 2);
        EXPECT_EQ(alive, 1);
        // Assigning over a held callable destroys the old capture.
        h = [c = Counted(alive)](int, std::unique_ptr<int>&&) { return 0; };
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(h(1, nullptr), 0);
        h = nullptr;
        EXPECT_EQ(alive, 0);
        h = [c = Counted(alive)](int, std::unique_ptr<int>&&) { return 7; };
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace OrbenvaileMedia
