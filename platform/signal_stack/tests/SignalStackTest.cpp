#include "signal_stack/SignalStack.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace {

stack_t currentStack() {
    stack_t s{};
    ::sigaltstack(nullptr, &s);
    return s;
}

TEST(SignalStack, AThreadGetsOneOnceAndKeepsOneItAlreadyHas) {
    std::thread([] {
        // Start as a thread of a plain build would: with none (a sanitizer may have given one).
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(::sigaltstack(&off, nullptr), 0);

        ASSERT_TRUE(signal_stack::ensureForThisThread());
        const stack_t made = currentStack();
        EXPECT_EQ(made.ss_flags & SS_DISABLE, 0);
        EXPECT_EQ(made.ss_size, signal_stack::stackBytes);
        ASSERT_TRUE(signal_stack::ensureForThisThread());  // again: the same stack
        EXPECT_EQ(currentStack().ss_sp, made.ss_sp);
    }).join();

    std::thread([] {
        static char own[64 * 1024];
        stack_t mine{};
        mine.ss_sp = own;
        mine.ss_size = sizeof own;
        ASSERT_EQ(::sigaltstack(&mine, nullptr), 0);
        ASSERT_TRUE(signal_stack::ensureForThisThread());
        EXPECT_EQ(currentStack().ss_sp, static_cast<void*>(own));
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }).join();
}

}  // namespace
