#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"

namespace OrbenvaileMedia {
namespace {

using Units = std::vector<Data>;

TEST(AnnexB, SplitTable) {
    struct Case {
        const char* name;
        Data in;
        Units out;
    };
    const Case cases[] = {
        {"4-byte then 3-byte start codes", {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB}, {{0x65, 0xAA}, {0x41, 0xBB}}},
        {"zeros before the next start code", {0, 0, 1, 0x65, 0xAA, 0, 0, 0, 0, 1, 0x41, 0xBB}, {{0x65, 0xAA}, {0x41, 0xBB}}},
        {"last unit keeps its trailing zeros", {0, 0, 1, 0x41, 0xBB, 0, 0}, {{0x41, 0xBB, 0, 0}}},
        {"bytes before the first start code", {0xAA, 0xBB, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
        {"empty first unit dropped", {0, 0, 1, 0, 0, 1, 0x67}, {{0x67}}},
        {"two bytes", {0, 0}, {}},
        {"nothing", {}, {}},
        {"no start code", {0xAA, 0, 0, 2, 0, 0}, {}},
        {"start code at the very end", {0x11, 0, 0, 1}, {}},
        {"emulation bytes stay", {0, 0, 1, 0x67, 0, 0, 3, 1}, {{0x67, 0, 0, 3, 1}}},
    };
    Data reused{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};  // what a buffer held before is gone
    for (const auto& c : cases) {
        EXPECT_EQ(AnnexB::split(c.in), c.out) << c.name;
        EXPECT_EQ(AnnexB::toLengthPrefixed(c.in), AnnexB::lengthPrefixed(c.out)) << c.name;
        AnnexB::toLengthPrefixed(c.in, reused);
        EXPECT_EQ(reused, AnnexB::lengthPrefixed(c.out)) << c.name;
    }
}

TEST(AnnexB, JoinAndLengthPrefixedTable) {
    EXPECT_EQ(AnnexB::join({}), Data{});
    EXPECT_EQ(AnnexB::join({{}}), (Data{0, 0, 0, 1}));
    EXPECT_EQ(AnnexB::join({{0x67, 1}, {0x68}}), (Data{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68}));
    EXPECT_EQ(AnnexB::lengthPrefixed({{0xAA, 0xBB}}), (Data{0, 0, 0, 2, 0xAA, 0xBB}));
    EXPECT_EQ(AnnexB::lengthPrefixed({{}, {1}}), (Data{0, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST(AnnexB, UnitsFromLengthPrefixedTable) {
    struct Case {
        const char* name;
        Data in;
        int lengthSize;
        std::optional<Units> out;
    };
    const Case cases[] = {
        {"one empty unit", {0, 0, 0, 0}, 4, Units{{}}},
        {"unit runs past the end", {0, 0, 0, 5, 0xAA, 0xBB}, 4, std::nullopt},
        {"dangling partial length", {0, 0, 0, 1, 0xAA, 0}, 4, std::nullopt},
        {"empty input", {}, 4, Units{}},
        {"two units", {0, 0, 0, 1, 0x65, 0, 0, 0, 2, 0x41, 0x9A}, 4, Units{{0x65}, {0x41, 0x9A}}},
        {"2-byte lengths", {0, 2, 0x65, 0x88, 0, 1, 0x41}, 2, Units{{0x65, 0x88}, {0x41}}},
        {"1-byte lengths", {1, 0x65, 0}, 1, Units{{0x65}, {}}},
        {"3-byte lengths", {0, 0, 1, 0x65}, 3, Units{{0x65}}},
        {"length size 0", {0, 0, 0, 0}, 0, std::nullopt},
        {"length size 5", {0, 0, 0, 0, 0}, 5, std::nullopt},
        {"largest 4-byte length", {0xFF, 0xFF, 0xFF, 0xFF, 1}, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnnexB::unitsFromLengthPrefixed(c.in, c.lengthSize), c.out) << c.name;
        const auto joined = AnnexB::fromLengthPrefixed(c.in, c.lengthSize);
        EXPECT_EQ(joined.has_value(), c.out.has_value()) << c.name;
        if (joined) {
            EXPECT_EQ(*joined, AnnexB::join(*c.out)) << c.name;
        }
    }
}

TEST(AnnexB, ToLengthPrefixedOfJoinIsLengthPrefixedForCleanUnits) {
    // Units that are non-empty, do not end in 00 and hold no 00 00 01 survive the round trip.
    std::mt19937 rng(22);
    for (int round = 0; round < 300; ++round) {
        Units units(1 + rng() % 6);
        for (auto& u : units) {
            u.resize(1 + rng() % 40);
            for (auto& b : u) b = static_cast<std::uint8_t>(rng() % 4);  // plenty of zeros and ones
            for (std::size_t i = 2; i < u.size(); ++i) {
                if (u[i - 2] == 0 && u[i - 1] == 0 && u[i] == 1) u[i] = 2;
            }
            if (u.back() == 0) u.back() = 0x80;
        }
        EXPECT_EQ(AnnexB::toLengthPrefixed(AnnexB::join(units)), AnnexB::lengthPrefixed(units));
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
