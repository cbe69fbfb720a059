#include "orbenvaile/wire/base64.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::wire {
namespace {

TEST(Base64, EncodesWithPadding) {
    const struct {
        Bytes in;
        const char* out;
    } cases[] = {
        {{}, ""},
        {{0x01}, "AQ=="},
        {{0x01, 0x02}, "AQI="},
        {{0x01, 0x02, 0x03}, "AQID"},
        {{0x01, 0x02, 0x03, 0x04}, "AQIDBA=="},
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
        {{0x00, 0x00, 0x00}, "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.in), c.out);
        EXPECT_EQ(base64::decode(c.out), std::optional<Bytes>(c.in)) << c.out;
    }
}

TEST(Base64, RefusesAllButCanonicalText) {
    using namespace std::string_view_literals;
    for (std::string_view text : {"AQ"sv, "AQ="sv, "AR=="sv, "AQJ="sv, "A Q=="sv, "AQ==\n"sv, "A==="sv, "===="sv, "=AQI"sv,
                                  "AQ=A"sv, "AQ==AQ=="sv, "AQ-_"sv, "AQI"sv, "AQ\0="sv, "\xC3\xA9QI="sv}) {
        EXPECT_FALSE(base64::decode(text).has_value()) << text;
    }
}

TEST(Base64, EveryLengthRoundTrips) {
    Bytes data;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(base64::decode(base64::encode(data)), std::optional<Bytes>(data)) << n;
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

}  // namespace
}  // namespace orbenvaile::wire
