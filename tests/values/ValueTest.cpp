// CValue: in-place typed reads, arithmetic by the left operand's type, IsZero,
// and ownership of strings and arrays. Values are written as short texts
// as the tests' Describe writes them ("I4 7", "R8 2.5", "BSTR abc",
// "ARRAY[EMPTY, EMPTY]", "EMPTY"), so a case is one line;
// ownership mistakes show up as leaks or double frees under the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/ValueText.h"
#include "values/Text.h"
#include "values/Value.h"

namespace {

// Builds a one-dimensional array of nElements VARIANT elements indexed from 0; SafeArrayCreate
// zeroes them, so each reads as EMPTY. The VARIANT returned owns the array and must be attached to
// a value or cleared.
VARIANT MakeArray(ULONG nElements)
{
    SAFEARRAYBOUND bound{nElements, 0};
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_ARRAY | VT_VARIANT;
    var.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    return var;
}

// "TAG payload" -> value; the payload of a BSTR is the rest of the text.
CValue Parse(const std::string& strText)
{
    // Without a space, as in "EMPTY" or "ARRAY[]", the whole text is the tag and the payload is
    // empty. Only the first space splits, so "BSTR x y" keeps "x y" and "BSTR " gives an empty
    // string.
    const std::size_t nSpace = strText.find(' ');
    const std::string strTag = strText.substr(0, nSpace);
    const std::string strRest = nSpace == std::string::npos ? "" : strText.substr(nSpace + 1);
    CValue value;
    if (strTag == "I2") {
        value.SetShort(static_cast<std::int16_t>(std::stol(strRest)));
    } else if (strTag == "I4") {
        value.SetLong(static_cast<std::int32_t>(std::stoll(strRest)));
    } else if (strTag == "R8") {
        // strtod also reads "inf", "nan", "-nan" and exponents such as "3e10", which the double
        // cases rely on.
        value.SetDouble(std::strtod(strRest.c_str(), nullptr));
    } else if (strTag == "BOOL") {
        // Any payload other than "0" or "false" is true, so "BOOL 1" and "BOOL true" give the same
        // value.
        value.SetBool(strRest != "0" && strRest != "false");
    } else if (strTag == "BSTR") {
        VARIANT var;
        var.vt = VT_BSTR;
        var.bstrVal = AllocBstr(strRest);
        // Attach takes the string over and leaves var EMPTY, as AttachTakesOverWithoutCopying
        // checks, so var needs no clearing here.
        value.Attach(var);
    } else if (strTag.rfind("ARRAY[", 0) == 0) {
        // Empty elements only: one more than the separators, none for "ARRAY[]".
        ULONG nElements = strText == "ARRAY[]" ? 0 : 1;
        // The tag here is only the text up to the first space, so elements are counted over the
        // whole text: "ARRAY[EMPTY, EMPTY, EMPTY]" has two ", " separators, giving 1 + 2 = 3.
        for (std::size_t nAt = strText.find(", "); nAt != std::string::npos; nAt = strText.find(", ", nAt + 2))
            ++nElements;
        VARIANT var = MakeArray(nElements);
        value.Attach(var);
    } else if (strTag != "EMPTY") {
        // An unknown tag fails the test but still returns an EMPTY value, so the loop runs on.
        ADD_FAILURE() << "bad value text " << strText;
    }
    return value;
}

TEST(ValueTest, NewValueIsEmpty)
{
    CValue value;
    EXPECT_EQ(value.GetType(), VT_EMPTY);
}

struct CReadCase {
    const char* pszInput;
    char chRead;  // 'S' GetShort, 'L' GetLong, 'D' GetDouble
    double dExpected;
    const char* pszAfter;  // the value after the read
};

TEST(ValueTest, TypedReadsConvertInPlaceAndFailedReadsLeaveTheValue)
{
    // A read that succeeds converts the value in place to the type read; one that fails returns 0
    // and leaves the value as it was. Doubles round half to even (2.5 to 2, 3.5 to 4, -2.5 to -2),
    // out-of-range values fail (3e10 as I4, 40000 as I2), EMPTY reads as a typed zero, BOOL true
    // as -1, and arrays never convert.
    const CReadCase cases[] = {
        {"EMPTY", 'D', 0.0, "R8 0"},
        {"EMPTY", 'L', 0, "I4 0"},
        {"EMPTY", 'S', 0, "I2 0"},
        {"BSTR 12.5", 'D', 12.5, "R8 12.5"},
        {"BSTR abc", 'D', 0.0, "BSTR abc"},
        {"BSTR 12", 'S', 12, "I2 12"},
        {"BSTR 99999", 'S', 0, "BSTR 99999"},
        {"R8 2.5", 'L', 2, "I4 2"},
        {"R8 3.5", 'L', 4, "I4 4"},
        {"R8 -2.5", 'L', -2, "I4 -2"},
        {"R8 1.5", 'S', 2, "I2 2"},
        {"R8 3e10", 'L', 0, "R8 3e+10"},
        {"R8 40000", 'S', 0, "R8 40000"},
        {"I4 40000", 'S', 0, "I4 40000"},
        {"I4 -5", 'S', -5, "I2 -5"},
        {"I4 7", 'D', 7, "R8 7"},
        {"I2 -3", 'L', -3, "I4 -3"},
        {"I2 -3", 'D', -3, "R8 -3"},
        {"I2 9", 'S', 9, "I2 9"},
        {"I4 2147483647", 'L', 2147483647, "I4 2147483647"},
        {"R8 -0.25", 'D', -0.25, "R8 -0.25"},
        {"BOOL 1", 'L', -1, "I4 -1"},
        {"ARRAY[EMPTY, EMPTY]", 'D', 0, "ARRAY[EMPTY, EMPTY]"},
        {"ARRAY[EMPTY, EMPTY]", 'L', 0, "ARRAY[EMPTY, EMPTY]"},
    };
    for (const CReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszInput) + " read " + c.chRead);
        CValue value = Parse(c.pszInput);
        // A double holds every 16- and 32-bit integer exactly, so one expected field serves all
        // three kinds of read.
        double dRead = 0;
        if (c.chRead == 'S')
            dRead = value.GetShort();
        else if (c.chRead == 'L')
            dRead = value.GetLong();
        else
            dRead = value.GetDouble();
        EXPECT_EQ(dRead, c.dExpected);
        EXPECT_EQ(Describe(value), c.pszAfter);
    }
}

struct CStringCase {
    const char* pszInput;
    const char* pszExpected;  // null: the read fails
    const char* pszAfter;
};

TEST(ValueTest, GetStringConvertsInPlaceAndReturnsTheHeldString)
{
    // GetString converts in place to a string as well; EMPTY becomes the empty string, and an
    // array gives null and stays an array.
    const CStringCase cases[] = {
        {"I4 42", "42", "BSTR 42"},
        {"I2 -7", "-7", "BSTR -7"},
        {"R8 2.5", "2.5", "BSTR 2.5"},
        {"EMPTY", "", "BSTR "},
        {"BSTR x y", "x y", "BSTR x y"},
        {"ARRAY[EMPTY]", nullptr, "ARRAY[EMPTY]"},
    };
    for (const CStringCase& c : cases) {
        SCOPED_TRACE(c.pszInput);
        CValue value = Parse(c.pszInput);
        const BSTR bstr = value.GetString();
        if (c.pszExpected == nullptr) {
            EXPECT_EQ(bstr, nullptr);
        } else {
            // ASSERT leaves the whole test on a null string, keeping BstrToText off it; the
            // pointer check after it shows the string returned is the one the value holds, not a
            // separate copy.
            ASSERT_NE(bstr, nullptr);
            EXPECT_EQ(BstrToText(bstr), c.pszExpected);
            EXPECT_EQ(bstr, value.GetVariant().bstrVal) << "the string is the value's own";
        }
        EXPECT_EQ(Describe(value), c.pszAfter);
    }
}

struct CArithmeticCase {
    const char* pszLeft;
    char chOperator;
    const char* pszRight;
    const char* pszExpected;
};

// Any operator other than '+', '-' or '*' divides.
CValue Apply(const CValue& left, char chOperator, const CValue& right)
{
    switch (chOperator) {
    case '+':
        return left + right;
    case '-':
        return left - right;
    case '*':
        return left * right;
    default:
        return left / right;
    }
}

TEST(ValueTest, ArithmeticTakesTheLeftOperandsTypeAndWraps)
{
    // The result takes the left operand's type and the right is read as that type, rounding as the
    // reads do: 7 / 2.7 reads 2.7 as I4 3, giving 2, and 1 + 2.6 gives I2 4. Integers wrap modulo
    // their width: 30000 + 30000 is 60000 - 65536 = -5536, and 65536 * 65536 = 2^32 gives 0. A
    // left of type BSTR, EMPTY, BOOL or array gives EMPTY, as does integer division by a right
    // that reads as 0, such as R8 0.4.
    const CArithmeticCase cases[] = {
        // The left operand's type decides.
        {"I4 7", '/', "R8 2.7", "I4 2"},
        {"R8 7", '/', "I4 2", "R8 3.5"},
        {"R8 7", '/', "I4 3", "R8 2.3333333333333335"},
        {"I2 1", '+', "R8 2.6", "I2 4"},
        {"I2 2", '*', "I4 3", "I2 6"},
        {"R8 1.5", '-', "I2 2", "R8 -0.5"},
        {"I4 4", '+', "BSTR 3", "I4 7"},
        {"R8 0.5", '*', "BSTR 3", "R8 1.5"},
        {"BSTR 3", '+', "I4 4", "EMPTY"},
        {"EMPTY", '+', "I4 1", "EMPTY"},
        {"BOOL true", '*', "I4 2", "EMPTY"},
        {"ARRAY[EMPTY, EMPTY]", '-', "R8 1", "EMPTY"},
        // A right operand that cannot be read in the left's type reads as 0.
        {"I4 4", '+', "BSTR x", "I4 4"},
        {"I2 1", '+', "I4 70000", "I2 1"},
        {"I4 5", '*', "ARRAY[EMPTY, EMPTY]", "I4 0"},
        {"R8 2", '-', "EMPTY", "R8 2"},
        // Integers wrap.
        {"I2 30000", '+', "I2 30000", "I2 -5536"},
        {"I2 -32768", '-', "I2 1", "I2 32767"},
        {"I2 -32768", '*', "I2 -1", "I2 -32768"},
        {"I2 300", '*', "I2 300", "I2 24464"},
        {"I4 2147483647", '+', "I4 1", "I4 -2147483648"},
        {"I4 -2147483648", '-', "I4 1", "I4 2147483647"},
        {"I4 65536", '*', "I4 65536", "I4 0"},
        {"I4 -2147483648", '*', "I4 -1", "I4 -2147483648"},
        // Integer division truncates toward zero; its faults become values.
        {"I4 7", '/', "I4 -2", "I4 -3"},
        {"I4 -7", '/', "I4 2", "I4 -3"},
        {"I2 7", '/', "I2 2", "I2 3"},
        {"I4 -2147483648", '/', "I4 -1", "I4 -2147483648"},
        {"I2 -32768", '/', "I2 -1", "I2 -32768"},
        {"I4 5", '/', "I4 0", "EMPTY"},
        {"I2 5", '/', "I2 0", "EMPTY"},
        {"I4 5", '/', "R8 0.4", "EMPTY"},
        {"I4 5", '/', "BSTR x", "EMPTY"},
        // Doubles follow IEEE arithmetic.
        {"R8 1", '/', "R8 0", "R8 inf"},
        {"R8 -1", '/', "I4 0", "R8 -inf"},
        {"R8 0.1", '+', "R8 0.2", "R8 0.30000000000000004"},
    };
    for (const CArithmeticCase& c : cases) {
        const std::string strCase =
            std::string(c.pszLeft) + " " + c.chOperator + " " + c.pszRight;
        SCOPED_TRACE(strCase);
        // The operands are const and checked after the operation: reading the right in the left's
        // type must not convert it in place the way the typed reads do.
        const CValue left = Parse(c.pszLeft);
        const CValue right = Parse(c.pszRight);
        const CValue result = Apply(left, c.chOperator, right);
        EXPECT_EQ(Describe(result), c.pszExpected);
        EXPECT_EQ(Describe(left), c.pszLeft) << "left operand changed";
        EXPECT_EQ(Describe(right), c.pszRight) << "right operand changed";
    }
}

struct CZeroCase {
    const char* pszInput;
    bool bExpected;
};

TEST(ValueTest, IsZero)
{
    // In these cases only integers and doubles can be non-zero: -0 counts as zero, NaN and the
    // smallest denormal do not, and every other type, even "BSTR 1" and "BOOL 1", reports true.
    const CZeroCase cases[] = {
        {"I2 0", true},      {"I2 1", false},      {"I2 -32768", false},
        {"I4 0", true},      {"I4 -1", false},     {"R8 0", true},
        {"R8 -0", true},     {"R8 nan", false},    {"R8 -nan", false},
        {"R8 5e-324", false}, {"R8 -1e-300", false}, {"R8 inf", false},
        {"EMPTY", true},     {"BSTR 1", true},     {"BSTR ", true},
        {"BOOL 1", true},    {"BOOL false", true}, {"ARRAY[EMPTY, EMPTY]", true},
    };
    for (const CZeroCase& c : cases) {
        SCOPED_TRACE(c.pszInput);
        const CValue value = Parse(c.pszInput);
        const std::string strBefore = Describe(value);
        EXPECT_EQ(value.IsZero(), c.bExpected);
        EXPECT_EQ(Describe(value), strBefore) << "IsZero changed the value";
    }
}

struct CSetterCase {
    const char* pszName;
    std::function<void(CValue&)> set;
    const char* pszExpected;
};

TEST(ValueTest, SettersReleaseTheOldContents)
{
    // -2147483647 - 1 is written so because 2147483648 does not fit an int, so "-2147483648" would
    // negate a wider literal; SetDouble(-0.0) must keep the sign.
    const CSetterCase cases[] = {
        {"SetShort", [](CValue& v) { v.SetShort(-3); }, "I2 -3"},
        {"SetLong", [](CValue& v) { v.SetLong(-2147483647 - 1); }, "I4 -2147483648"},
        {"SetDouble", [](CValue& v) { v.SetDouble(-0.0); }, "R8 -0"},
        {"SetBool true", [](CValue& v) { v.SetBool(true); }, "BOOL true"},
        {"SetBool false", [](CValue& v) { v.SetBool(false); }, "BOOL false"},
    };
    // Each setter runs over a string, an array, a double and EMPTY; a string or array that is not
    // released shows as a leak under the sanitizers.
    for (const char* pszInitial : {"BSTR abc", "ARRAY[EMPTY, EMPTY, EMPTY]", "R8 1.5", "EMPTY"}) {
        for (const CSetterCase& c : cases) {
            SCOPED_TRACE(std::string(pszInitial) + " " + c.pszName);
            CValue value = Parse(pszInitial);
            c.set(value);
            EXPECT_EQ(Describe(value), c.pszExpected);
        }
    }
}

struct CCopyCase {
    const char* pszName;
    std::function<CValue(const CValue&)> copy;
};

// The payload pointer of a string or array value; null for scalars.
const void* Payload(const CValue& value)
{
    const VARIANT var = value.GetVariant();
    if (var.vt == VT_BSTR)
        return var.bstrVal;
    if (var.vt == (VT_ARRAY | VT_VARIANT))
        return var.parray;
    return nullptr;
}

TEST(ValueTest, CopiesAreDeep)
{
    // Copy assignment and CopyFrom start from values owning a string or an array, so the copy must
    // release them before taking the new contents.
    const CCopyCase ways[] = {
        {"copy constructor", [](const CValue& v) { return CValue(v); }},
        {"VARIANT constructor", [](const CValue& v) { return CValue(v.GetVariant()); }},
        {"copy assignment",
         [](const CValue& v) {
             CValue copy = Parse("BSTR old");
             copy = v;
             return copy;
         }},
        {"CopyFrom",
         [](const CValue& v) {
             CValue copy = Parse("ARRAY[EMPTY]");
             EXPECT_EQ(copy.CopyFrom(v.GetVariant()), S_OK);
             return copy;
         }},
    };
    for (const char* pszInput : {"BSTR abc", "BSTR ", "ARRAY[EMPTY, EMPTY, EMPTY]", "I4 7", "R8 -0", "EMPTY"}) {
        for (const CCopyCase& way : ways) {
            SCOPED_TRACE(std::string(pszInput) + " by " + way.pszName);
            const CValue original = Parse(pszInput);
            CValue copy = way.copy(original);
            EXPECT_EQ(Describe(copy), pszInput);
            // Only values owning memory have a payload to compare; after it, changing the copy to
            // I4 1 must leave the original's text unchanged.
            if (Payload(original) != nullptr) {
                EXPECT_NE(Payload(copy), Payload(original)) << "payload shared";
            }
            copy.SetLong(1);
            EXPECT_EQ(Describe(original), pszInput);
        }
    }
}

TEST(ValueTest, CopyOfItselfKeepsTheValue)
{
    for (const char* pszInput : {"BSTR abc", "ARRAY[EMPTY, EMPTY]", "I2 5"}) {
        SCOPED_TRACE(pszInput);
        CValue value = Parse(pszInput);
        // The self-assignment goes through a reference; then CopyFrom is given the value's own
        // VARIANT, whose string or array the value still holds while it copies.
        const CValue& alias = value;
        value = alias;
        EXPECT_EQ(Describe(value), pszInput);
        EXPECT_EQ(value.CopyFrom(value.GetVariant()), S_OK);
        EXPECT_EQ(Describe(value), pszInput);
    }
}

TEST(ValueTest, MoveTakesTheBits)
{
    // Moving hands over the same string pointer and leaves the source EMPTY; the move assignment
    // also replaces an array the target held.
    CValue source = Parse("BSTR moved");
    const void* pPayload = Payload(source);

    CValue constructed(std::move(source));
    EXPECT_EQ(source.GetType(), VT_EMPTY);
    EXPECT_EQ(Payload(constructed), pPayload);

    CValue assigned = Parse("ARRAY[EMPTY, EMPTY]");
    assigned = std::move(constructed);
    EXPECT_EQ(constructed.GetType(), VT_EMPTY);
    EXPECT_EQ(Payload(assigned), pPayload);
    EXPECT_EQ(Describe(assigned), "BSTR moved");
}

TEST(ValueTest, AttachTakesOverWithoutCopying)
{
    for (const char* pszOld : {"EMPTY", "BSTR old", "ARRAY[EMPTY, EMPTY, EMPTY, EMPTY]"}) {
        SCOPED_TRACE(pszOld);
        VARIANT src;
        src.vt = VT_BSTR;
        src.bstrVal = AllocBstr("taken");
        const BSTR bstr = src.bstrVal;

        CValue value = Parse(pszOld);
        value.Attach(src);
        // Attach must leave the source VARIANT EMPTY and keep the same pointer, so nothing is
        // copied.
        EXPECT_EQ(src.vt, VT_EMPTY) << "the former holder still owns the string";
        EXPECT_EQ(Payload(value), bstr);
        EXPECT_EQ(Describe(value), "BSTR taken");
        // The former holder releasing its VARIANT must not free the string a
        // second time: the value alone releases it, when it goes.
        VariantClear(&src);
    }

    // An attached array is kept as the same SAFEARRAY and described element by element.
    VARIANT array = MakeArray(5);
    SAFEARRAY* const pArray = array.parray;
    CValue value;
    value.Attach(array);
    EXPECT_EQ(Payload(value), pArray);
    EXPECT_EQ(Describe(value), "ARRAY[EMPTY, EMPTY, EMPTY, EMPTY, EMPTY]");
    VariantClear(&array);
}

}  // namespace
