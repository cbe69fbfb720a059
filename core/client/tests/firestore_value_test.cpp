// Typed document values: encoding, decoding, timestamps and the date arithmetic under them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orbenvaile/client/firestore/value.hpp"

namespace orbenvaile::client {
namespace {

using http::Json;
using V = FirestoreValue;

V str(std::string s) { return V{V::String{std::move(s)}}; }
V integer(std::int64_t n) { return V{V::Integer{n}}; }

std::optional<V> decode(const char* text) {
    const auto json = http::parse_json(std::string_view(text));
    EXPECT_TRUE(json) << text;
    return rt::value_to_record(*json);
}

std::int64_t ms_of(const char* text) {
    const auto ms = firestore::parse_timestamp(text);
    EXPECT_TRUE(ms) << text;
    return ms.value_or(0);
}

TEST(FirestoreDecode, KindsPayloadsAndTheFirstKnownMemberDecides) {
    struct Case {
        const char* json;
        std::optional<V> want;
    };
    const Case cases[] = {
        {R"({"integerValue":"42"})", integer(42)},
        {R"({"integerValue":"+42"})", integer(42)},
        {R"({"integerValue":"-0"})", integer(0)},
        {R"({"integerValue":"007"})", integer(7)},
        {R"({"integerValue":42})", integer(42)},
        {R"({"integerValue":-9223372036854775808})", integer(std::numeric_limits<std::int64_t>::min())},
        {R"({"integerValue":"-9223372036854775808"})", integer(std::numeric_limits<std::int64_t>::min())},
        {R"({"integerValue":"9223372036854775807"})", integer(std::numeric_limits<std::int64_t>::max())},
        {R"({"integerValue":"4 2"})", std::nullopt},
        {R"({"integerValue":"9223372036854775808"})", std::nullopt},
        {R"({"integerValue":""})", std::nullopt},
        {R"({"integerValue":"+-1"})", std::nullopt},
        {R"({"integerValue":1.5})", std::nullopt},
        {R"({"integerValue":9223372036854775808})", std::nullopt},
        {R"({"doubleValue":3})", V{V::Double{3.0}}},
        {R"({"doubleValue":-0.25})", V{V::Double{-0.25}}},
        {R"({"doubleValue":"NaN"})", std::nullopt},
        {R"({"booleanValue":true})", V{V::Bool{true}}},
        {R"({"booleanValue":"true"})", std::nullopt},
        {R"({"stringValue":"a"})", str("a")},
        {R"({"stringValue":1,"integerValue":"1"})", std::nullopt},
        {R"({"integerValue":"1","nullValue":null})", integer(1)},
        {R"({"nullValue":7})", V{V::Null{}}},
        {R"({"timestampValue":"1970-01-01T00:00:01Z"})", V{V::Timestamp{1000}}},
        {R"({"timestampValue":"soon"})", std::nullopt},
        {R"({"arrayValue":{}})", V{V::Array{}}},
        {R"({"arrayValue":null})", V{V::Array{}}},
        {R"({"arrayValue":{"values":[{"stringValue":"a"},{"geoPointValue":{}},{"stringValue":"b"}]}})",
         V{V::Array{{str("a"), str("b")}}}},
        {R"({"mapValue":{}})", V{V::Map{}}},
        {R"({"mapValue":7})", V{V::Map{}}},
        {R"({"mapValue":{"fields":{"x":{"doubleValue":"NaN"},"y":{"integerValue":"2"}}}})", V{V::Map{{{"y", integer(2)}}}}},
        {R"({})", std::nullopt},
        {R"({"bytesValue":"AA=="})", std::nullopt},
        {R"("text")", std::nullopt},
        {"5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.json), c.want) << c.json;
}

TEST(FirestoreEncode, OneMemberPerKindCompactAndOrdered) {
    struct Case {
        V value;
        const char* json;
    };
    const Case cases[] = {
        {V{V::Null{}}, R"({"nullValue":null})"},
        {V{V::Bool{false}}, R"({"booleanValue":false})"},
        {integer(-5), R"({"integerValue":"-5"})"},
        {integer(std::numeric_limits<std::int64_t>::min()), R"({"integerValue":"-9223372036854775808"})"},
        {V{V::Double{1.0}}, R"({"doubleValue":1.0})"},
        {V{V::Double{0.1}}, R"({"doubleValue":0.1})"},
        {V{V::Double{std::nan("")}}, R"({"doubleValue":null})"},
        {V{V::Double{-std::numeric_limits<double>::infinity()}}, R"({"doubleValue":null})"},
        {str("a\"b"), R"({"stringValue":"a\"b"})"},
        {V{V::Timestamp{1'700'000'000'123}}, R"({"timestampValue":"2023-11-14T22:13:20.123Z"})"},
        {V{V::Array{}}, R"({"arrayValue":{"values":[]}})"},
        {V{V::Map{}}, R"({"mapValue":{"fields":{}}})"},
        {V{V::Map{{{"b", integer(1)}, {"a", V{V::Array{{str("x")}}}}}}},
         R"({"mapValue":{"fields":{"a":{"arrayValue":{"values":[{"stringValue":"x"}]}},"b":{"integerValue":"1"}}}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(http::json_text(firestore::encode_value(c.value)), c.json);
    EXPECT_EQ(firestore::string_array_value({"u2", "u1"}), (V{V::Array{{str("u2"), str("u1")}}}));
    const V deep{V::Map{{{"list", firestore::string_array_value({"a"})}}}};
    EXPECT_EQ(deep.clone(), deep);
}

TEST(FirestoreTimestamps, FormatAndParse) {
    struct Format {
        std::int64_t ms;
        const char* text;
    };
    const Format formats[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
    };
    for (const Format& f : formats) {
        EXPECT_EQ(firestore::format_timestamp(f.ms), f.text);
        EXPECT_EQ(firestore::parse_timestamp(f.text), f.ms) << f.text;
    }
    EXPECT_EQ(ms_of("2024-02-29T23:59:60.5Z"), ms_of("2024-03-01T00:00:00.500Z"));
    EXPECT_EQ(ms_of("2024-01-01T00:00:00.123999999Z"), ms_of("2024-01-01T00:00:00.123Z"));
    EXPECT_EQ(ms_of("2024-01-01t00:00:00z"), ms_of("2024-01-01T00:00:00Z"));
    EXPECT_EQ(ms_of("2024-01-01T05:30:00+05:30"), ms_of("2024-01-01T00:00:00Z"));
    EXPECT_EQ(ms_of("2024-01-01T00:00:00-00:30"), ms_of("2024-01-01T00:30:00Z"));
    EXPECT_EQ(ms_of("2024-01-01T01:00:00+01:00"), ms_of("2024-01-01T00:00:00Z"));
    EXPECT_EQ(ms_of("2023-02-31T00:00:00Z"), ms_of("2023-03-03T00:00:00Z"));
    EXPECT_EQ(ms_of("2024-01-01T00:00:00.5Z") % 1000, 500);
    EXPECT_EQ(ms_of("2024-01-01T00:00:00.12Z") % 1000, 120);
    for (const char* bad : {"2024-01-01T00:00:00", "2024-01-01T00:00:00.Z", "2024-13-01T00:00:00Z",
                            "2024-01-00T00:00:00Z", "2024-01-01T24:00:00Z", "2024-1-01T00:00:00Z",
                            "2024-01-01T00:00:61Z", "2024-01-01T00:60:00Z", "2024-01-01 00:00:00Z",
                            "2024-01-01T00:00:00ZZ", "2024-01-01T00:00:00+0530", "2024-01-01T00:00:00+05:3x",
                            "+024-01-01T00:00:00Z", ""}) {
        EXPECT_FALSE(firestore::parse_timestamp(bad)) << bad;
    }
    // Timestamps round-trip through year 0000 to 9999.
    for (std::int64_t ms = -62'167'219'200'000; ms < 253'402'300'800'000; ms += 7'777'777'777'777) {
        EXPECT_EQ(firestore::parse_timestamp(firestore::format_timestamp(ms)), ms) << ms;
    }
}

TEST(FirestoreDates, DaysFromCivilAndDigitRanges) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
    EXPECT_EQ(parse_i64("a12b", 1, 3), 12);
    EXPECT_EQ(parse_i64("12", 1, 1), std::nullopt);
    EXPECT_EQ(parse_i64("12", 2, 1), std::nullopt);
    EXPECT_EQ(parse_i64("1-", 0, 2), std::nullopt);
    EXPECT_EQ(parse_i64("12", 0, 3), std::nullopt);
}

TEST(FirestoreFields, DecodeKeepsWhatDecodesAndIgnoresTheRest) {
    const auto json = http::parse_json(std::string_view(
        R"({"a":{"stringValue":"x"},"b":{"doubleValue":"NaN"},"c":{"unknownValue":1},"a2":{"nullValue":null}})"));
    ASSERT_TRUE(json);
    const Fields fields = rt::decode_fields(&*json);
    EXPECT_EQ(fields, (Fields{{"a", str("x")}, {"a2", V{V::Null{}}}}));
    EXPECT_TRUE(rt::decode_fields(nullptr).empty());
    const Json array = Json::array();
    EXPECT_TRUE(rt::decode_fields(&array).empty());
    EXPECT_EQ(http::json_text(firestore::encode_fields(fields)), R"({"a":{"stringValue":"x"},"a2":{"nullValue":null}})");
    EXPECT_TRUE(rt::find_null_value(Json{{"nullValue", 7}}));
    EXPECT_FALSE(rt::find_null_value(Json{{"stringValue", "x"}}));
}

}  // namespace
}  // namespace orbenvaile::client
