// formula::Value: a check, a read and a text per kind; reads of another kind
// refused.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include <formula/formula.hpp>

#include "tests/api/ApiTestSupport.h"

namespace {

using formula::Error;
using formula::ErrorCode;
using formula::Value;
using formula::ValueKind;

TEST(ValueTest, KindsReadsAndTexts)
{
    // Each case pairs a value with the kind and text expected of it, and the text also labels the
    // trace.
    struct CASE {
        Value value;
        ValueKind kind;
        const char* text;
    };
    // Numbers print in shortest form, so 7.0 gives "7" and -1e300 gives "-1e+300". Array elements
    // are joined by "; ", an empty element leaves an empty slot, and a nested array is braced
    // again, giving "{1; ; {a}}".
    const CASE cases[] = {
        {Value(), ValueKind::empty, ""},
        {Value(2.5), ValueKind::number, "2.5"},
        {Value(0.1), ValueKind::number, "0.1"},
        {Value(7.0), ValueKind::number, "7"},
        {Value(-1e300), ValueKind::number, "-1e+300"},
        {Value(std::numeric_limits<double>::infinity()), ValueKind::number, "inf"},
        {Value::int16(-3), ValueKind::int16, "-3"},
        {Value::int32(70000), ValueKind::int32, "70000"},
        {Value("größe"), ValueKind::text, "größe"},
        {Value(std::vector<Value>{1.0, Value(), Value(std::vector<Value>{Value("a")})}), ValueKind::array, "{1; ; {a}}"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        // For every case, the kind, the emptiness check and the text must agree, and a copy must
        // compare equal to its source.
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.is_empty(), c.kind == ValueKind::empty);
        EXPECT_EQ(formula::to_string(c.value), c.text);
        EXPECT_EQ(c.value, Value(c.value));
    }
    // The as_number read also accepts int16 and int32 and widens them to double; the other reads
    // accept only their own kind.
    EXPECT_EQ(Value::int16(7).as_number(), 7.0);
    EXPECT_EQ(Value::int32(7).as_number(), 7.0);
    EXPECT_EQ(Value::int16(7).as_int16(), 7);
    EXPECT_EQ(Value::int32(7).as_int32(), 7);
    EXPECT_EQ(Value("t").as_text(), "t");
    EXPECT_EQ(Value(std::vector<Value>{1.0}).as_array().size(), 1U);
    // Equal only in kind and value.
    EXPECT_NE(Value::int16(7), Value::int32(7));
    EXPECT_NE(Value(7.0), Value::int32(7));
    // An empty value is not the number zero.
    EXPECT_NE(Value(), Value(0.0));
}

TEST(ValueTest, ReadsOfAnotherKindAreBadValues)
{
    struct CASE {
        const char* what;
        std::function<void()> read;
    };
    const CASE cases[] = {
        {"number of text", [] { (void)Value("1").as_number(); }},
        {"number of empty", [] { (void)Value().as_number(); }},
        {"int16 of int32", [] { (void)Value::int32(1).as_int16(); }},
        {"int32 of number", [] { (void)Value(1.0).as_int32(); }},
        {"text of number", [] { (void)Value(1.0).as_text(); }},
        {"array of text", [] { (void)Value("a").as_array(); }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // If the read returns instead of throwing, ADD_FAILURE marks the case as failed; the
        // expected path is the catch.
        try {
            c.read();
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            // A refused read reports bad_value at position 0.
            EXPECT_EQ(error.code(), ErrorCode::bad_value);
            EXPECT_EQ(error.position(), 0);
        }
    }
}

}  // namespace
