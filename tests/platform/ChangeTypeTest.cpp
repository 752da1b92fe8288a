/*
 * Table-driven tests of VariantChangeType. Each CRow pairs a source built by a CSource factory
 * with a target type and a CExpected result. RunRow runs the conversion four ways: into a
 * destination that holds a string, in place, through a typed reference, and through a VARIANT
 * reference. ExpectResult checks each of these against the row. The tables cover conversion to
 * short, long, double and text, including rounding, range limits, text parsing and formatting.
 * Later tests check invalid type tags, values with no scalar form, same-type deep copies,
 * reference depth, and objects read through their value property with balanced reference counts.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/platform/TestObjects.h"

namespace {

constexpr double R8_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double R8_INF = std::numeric_limits<double>::infinity();
// Together with DEC_MAX_LO this fills all 96 mantissa bits of a DECIMAL, its largest magnitude:
// 79228162514264337593543950335 at scale 0, as the ToText rows show.
constexpr ULONG DEC_MAX_HI = 0xFFFFFFFFu;
constexpr ULONGLONG DEC_MAX_LO = 0xFFFFFFFFFFFFFFFFull;

// A source value; a text is allocated only when the value is made.
struct CSource {
    // Copied whole into the destination. For VT_BSTR, the bstrVal copied here is replaced by
    // MakeInto.
    VARIANT bits{};
    std::u16string strText;
    // When set, MakeInto stores a null BSTR and strText is ignored.
    bool bNullText = false;

    // Allocates a fresh BSTR on each call, so two VARIANTs made from one source never share a
    // string.
    void MakeInto(VARIANT& v) const
    {
        v = bits;
        if (v.vt == VT_BSTR)
            v.bstrVal = bNullText ? nullptr : SysAllocStringLen(strText.data(), static_cast<UINT>(strText.size()));
    }
};

// Starts from zeroed bits with only the type tag set. The helpers below each fill the one union
// member matching their tag.
CSource Of(VARTYPE vt)
{
    CSource source;
    source.bits.vt = vt;
    return source;
}
CSource Empty() { return Of(VT_EMPTY); }
CSource Null() { return Of(VT_NULL); }
CSource Error(SCODE scode) { CSource s = Of(VT_ERROR); s.bits.scode = scode; return s; }
CSource I1(int n) { CSource s = Of(VT_I1); s.bits.cVal = static_cast<CHAR>(n); return s; }
CSource UI1(unsigned n) { CSource s = Of(VT_UI1); s.bits.bVal = static_cast<BYTE>(n); return s; }
CSource I2(int n) { CSource s = Of(VT_I2); s.bits.iVal = static_cast<SHORT>(n); return s; }
CSource UI2(unsigned n) { CSource s = Of(VT_UI2); s.bits.uiVal = static_cast<USHORT>(n); return s; }
CSource I4(std::int32_t n) { CSource s = Of(VT_I4); s.bits.lVal = n; return s; }
CSource UI4(std::uint32_t n) { CSource s = Of(VT_UI4); s.bits.ulVal = n; return s; }
CSource Int(std::int32_t n) { CSource s = Of(VT_INT); s.bits.intVal = n; return s; }
CSource UInt(std::uint32_t n) { CSource s = Of(VT_UINT); s.bits.uintVal = n; return s; }
CSource I8(std::int64_t n) { CSource s = Of(VT_I8); s.bits.llVal = n; return s; }
CSource UI8(std::uint64_t n) { CSource s = Of(VT_UI8); s.bits.ullVal = n; return s; }
CSource R4(float f) { CSource s = Of(VT_R4); s.bits.fltVal = f; return s; }
CSource R8(double d) { CSource s = Of(VT_R8); s.bits.dblVal = d; return s; }
CSource Date(double d) { CSource s = Of(VT_DATE); s.bits.date = d; return s; }
// Takes the raw 64-bit currency count in ten-thousandths, so Cy(25000) is 2.5 and Cy(-1) is
// -0.0001.
CSource Cy(std::int64_t nTenThousandths) { CSource s = Of(VT_CY); s.bits.cyVal.int64 = nTenThousandths; return s; }
CSource Bool(int n) { CSource s = Of(VT_BOOL); s.bits.boolVal = static_cast<VARIANT_BOOL>(n); return s; }
CSource Str(std::u16string text) { CSource s = Of(VT_BSTR); s.strText = std::move(text); return s; }
CSource NullStr() { CSource s = Of(VT_BSTR); s.bNullText = true; return s; }
// The value is the 96-bit Hi32:Lo64 integer divided by 10^scale, and negative when sign is
// DECIMAL_NEG; Dec(false, 1, 0, 25) is 2.5. decVal overlays the whole VARIANT, so vt is written
// last.
CSource Dec(bool bNegative, BYTE scale, ULONG nHi, ULONGLONG nLo)
{
    CSource s;
    s.bits.decVal.sign = bNegative ? DECIMAL_NEG : 0;
    s.bits.decVal.scale = scale;
    s.bits.decVal.Hi32 = nHi;
    s.bits.decVal.Lo64 = nLo;
    s.bits.vt = VT_DECIMAL;
    return s;
}

// Only the field that matches the target is read: nValue for VT_I2 and VT_I4, dValue for VT_R8,
// pszText for VT_BSTR. The value is read only when hr and the actual result both succeed.
struct CExpected {
    HRESULT hr;
    std::int64_t nValue;
    double dValue;
    const char* pszText;
};
CExpected AsInt(std::int64_t n) { return {S_OK, n, 0.0, nullptr}; }
CExpected AsReal(double d) { return {S_OK, 0, d, nullptr}; }
CExpected AsText(const char* psz) { return {S_OK, 0, 0.0, psz}; }
CExpected Fails(HRESULT hr) { return {hr, 0, 0.0, nullptr}; }

const CExpected FAILS_MISMATCH = Fails(DISP_E_TYPEMISMATCH);
const CExpected FAILS_OVERFLOW = Fails(DISP_E_OVERFLOW);

struct CRow {
    CSource source;
    VARTYPE vtTarget;
    CExpected expected;
};

// Prints an HRESULT as eight hex digits, so a mismatch shows the code instead of a negative
// decimal.
std::string Hex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

// The HRESULTs are always compared. Values are compared only when both the expected and actual
// results succeed. The default branch makes a row with an unchecked target fail instead of passing
// silently.
void ExpectResult(const VARIANT& result, HRESULT hr, const CRow& row)
{
    EXPECT_EQ(Hex(hr), Hex(row.expected.hr)) << "result " << Describe(result);
    if (FAILED(hr) || FAILED(row.expected.hr))
        return;
    ASSERT_EQ(result.vt, row.vtTarget) << Describe(result);
    switch (row.vtTarget) {
    case VT_I2: EXPECT_EQ(result.iVal, row.expected.nValue); break;
    case VT_I4: EXPECT_EQ(result.lVal, row.expected.nValue); break;
    // This is an exact comparison, so each table value must be the very double the conversion
    // produces, not just a close one.
    case VT_R8: EXPECT_EQ(result.dblVal, row.expected.dValue) << Describe(result); break;
    case VT_BSTR:
        ASSERT_NE(result.bstrVal, nullptr) << "a text result is never a null BSTR";
        EXPECT_EQ(Narrow(TextOf(result.bstrVal)), row.expected.pszText);
        break;
    default: FAIL() << "no check for this target";
    }
}

// Runs the conversion of one row four ways: into a destination that holds a
// string, in place, and through a reference of the source's type and of
// VT_VARIANT. Each gives the row's result; a failure changes no bit of its
// destination.
void RunRow(const CRow& row)
{
    // Also the storage that the typed reference below points into, so it must outlive that
    // reference.
    CAutoVariant source;
    row.source.MakeInto(source);
    SCOPED_TRACE(Describe(source) + " to vt " + std::to_string(row.vtTarget));
    {
        SCOPED_TRACE("into a destination that holds a string");
        CAutoVariant dest;
        dest.vt = VT_BSTR;
        dest.bstrVal = SysAllocString(u"old");
        // Bitwise snapshot taken before the call. On failure, the memcmp requires the old tag and
        // the old string pointer to be unchanged.
        const VARIANT before = dest;
        const HRESULT hr = VariantChangeType(&dest, &source, 0, row.vtTarget);
        ExpectResult(dest, hr, row);
        if (FAILED(hr)) {
            EXPECT_EQ(std::memcmp(&dest, &before, sizeof(VARIANT)), 0) << "destination changed: " << Describe(dest);
        }
    }
    {
        SCOPED_TRACE("in place");
        CAutoVariant value;
        row.source.MakeInto(value);
        const VARIANT before = value;
        // The same VARIANT is both source and destination. On success it is replaced; on failure
        // every byte must stay as MakeInto left it.
        const HRESULT hr = VariantChangeType(&value, &value, 0, row.vtTarget);
        ExpectResult(value, hr, row);
        if (FAILED(hr)) {
            EXPECT_EQ(std::memcmp(&value, &before, sizeof(VARIANT)), 0) << "value changed: " << Describe(value);
        }
    }
    // VT_BYREF | VT_EMPTY is a bad type tag (see TypeTagsThatAreNotConversions), so empty and null
    // sources skip this form.
    if (source.vt != VT_EMPTY && source.vt != VT_NULL) {
        SCOPED_TRACE("through a reference");
        VARIANT reference;
        VariantInit(&reference);
        reference.vt = static_cast<VARTYPE>(VT_BYREF | source.vt);
        // Every scalar member starts at the same union offset as llVal, so &llVal addresses
        // whichever member the source set. A DECIMAL begins at the start of the VARIANT, so its
        // field is addressed directly.
        reference.byref = source.vt == VT_DECIMAL ? static_cast<void*>(&source.decVal) : static_cast<void*>(&source.llVal);
        CAutoVariant dest;
        // reference is a plain VARIANT that is never cleared, because it only borrows the storage
        // of source.
        ExpectResult(dest, VariantChangeType(&dest, &reference, 0, row.vtTarget), row);
    }
    {
        SCOPED_TRACE("through a VARIANT reference");
        VARIANT reference;
        VariantInit(&reference);
        reference.vt = VT_BYREF | VT_VARIANT;
        // Points at the source VARIANT itself, so this form also covers VT_EMPTY and VT_NULL.
        reference.pvarVal = &source;
        CAutoVariant dest;
        ExpectResult(dest, VariantChangeType(&dest, &reference, 0, row.vtTarget), row);
    }
}

TEST(ChangeTypeTest, ToShort)
{
    // Reals, currency, dates, decimals and texts round halves to the even integer: 2.5 gives 2,
    // 3.5 gives 4, -1.5 gives -2. The range check applies to the rounded value, so 32767.49 fits
    // but 32767.5 rounds to 32768 and overflows, while -32768.5 rounds to -32768 and fits.
    // Cy(327675000) is 32767.5 and overflows the same way. A text in &H or &O form is read as a
    // 16-bit pattern here, so &H8000 is -32768 and &H10000 is too wide.
    const std::vector<CRow> rows = {
        {Empty(), VT_I2, AsInt(0)},
        {Null(), VT_I2, FAILS_MISMATCH},
        {Error(0), VT_I2, FAILS_MISMATCH},
        {I1(-128), VT_I2, AsInt(-128)},
        {UI1(255), VT_I2, AsInt(255)},
        {I2(-32768), VT_I2, AsInt(-32768)},
        {I4(32767), VT_I2, AsInt(32767)},
        {I4(32768), VT_I2, FAILS_OVERFLOW},
        {I4(-32768), VT_I2, AsInt(-32768)},
        {I4(-32769), VT_I2, FAILS_OVERFLOW},
        {Int(-5), VT_I2, AsInt(-5)},
        {I8(1234), VT_I2, AsInt(1234)},
        {I8(-32769), VT_I2, FAILS_OVERFLOW},
        {UI2(65535), VT_I2, AsInt(-1)},  // an unsigned value of the same width keeps its bits
        {UI4(32767), VT_I2, AsInt(32767)},
        {UI4(65535), VT_I2, FAILS_OVERFLOW},
        {UInt(70000), VT_I2, FAILS_OVERFLOW},
        {UI8(32768), VT_I2, FAILS_OVERFLOW},
        {R4(2.5f), VT_I2, AsInt(2)},
        {R4(-2.5f), VT_I2, AsInt(-2)},
        {R8(0.5), VT_I2, AsInt(0)},
        {R8(1.5), VT_I2, AsInt(2)},
        {R8(2.5), VT_I2, AsInt(2)},
        {R8(3.5), VT_I2, AsInt(4)},
        {R8(-0.5), VT_I2, AsInt(0)},
        {R8(-1.5), VT_I2, AsInt(-2)},
        {R8(-2.5), VT_I2, AsInt(-2)},
        {R8(-3.5), VT_I2, AsInt(-4)},
        {R8(2.4999999999999996), VT_I2, AsInt(2)},
        {R8(2.5000000000000004), VT_I2, AsInt(3)},
        {R8(32767.49), VT_I2, AsInt(32767)},
        {R8(32767.5), VT_I2, FAILS_OVERFLOW},
        {R8(-32768.5), VT_I2, AsInt(-32768)},
        {R8(-32768.51), VT_I2, FAILS_OVERFLOW},
        {R8(R8_NAN), VT_I2, FAILS_OVERFLOW},
        {R8(R8_INF), VT_I2, FAILS_OVERFLOW},
        {R8(-R8_INF), VT_I2, FAILS_OVERFLOW},
        {Cy(25000), VT_I2, AsInt(2)},
        {Cy(35000), VT_I2, AsInt(4)},
        {Cy(-15000), VT_I2, AsInt(-2)},
        {Cy(-5000), VT_I2, AsInt(0)},
        {Cy(327674999), VT_I2, AsInt(32767)},
        {Cy(327675000), VT_I2, FAILS_OVERFLOW},
        {Cy(-327685000), VT_I2, AsInt(-32768)},
        {Date(3.5), VT_I2, AsInt(4)},
        {Date(-0.5), VT_I2, AsInt(0)},
        {Bool(-1), VT_I2, AsInt(-1)},
        {Bool(0), VT_I2, AsInt(0)},
        {Str(u" 12 "), VT_I2, AsInt(12)},
        {Str(u"-32768"), VT_I2, AsInt(-32768)},
        {Str(u"32768"), VT_I2, FAILS_OVERFLOW},
        {Str(u"32767.5"), VT_I2, FAILS_OVERFLOW},
        {Str(u"-32768.5"), VT_I2, AsInt(-32768)},
        {Str(u"2.5"), VT_I2, AsInt(2)},
        {Str(u"1e5"), VT_I2, FAILS_OVERFLOW},
        {Str(u"&HFFFF"), VT_I2, AsInt(-1)},  // "&H" spells a 16-bit pattern
        {Str(u"&H8000"), VT_I2, AsInt(-32768)},
        {Str(u"-&H10"), VT_I2, AsInt(16)},  // signs beside a pattern change nothing
        {Str(u"(&HFFFF)"), VT_I2, AsInt(-1)},
        {Str(u" &H10 - "), VT_I2, AsInt(16)},
        {Str(u"+-&O17"), VT_I2, AsInt(15)},
        {Str(u"&H10000"), VT_I2, FAILS_OVERFLOW},
        {Str(u"&O177777"), VT_I2, AsInt(-1)},
        {Dec(false, 1, 0, 25), VT_I2, AsInt(2)},
        {Dec(false, 1, 0, 35), VT_I2, AsInt(4)},
        {Dec(true, 2, 0, 150), VT_I2, AsInt(-2)},
        {Dec(true, 2, 0, 50), VT_I2, AsInt(0)},
        {Dec(false, 0, 0, 32768), VT_I2, FAILS_OVERFLOW},
    };
    // Each row runs through all four forms in RunRow.
    for (const CRow& row : rows)
        RunRow(row);
}

TEST(ChangeTypeTest, ToLong)
{
    // Unsigned sources of the same width keep their bits (UInt 2147483648 gives -2147483648),
    // while wider ones must fit the signed range. Texts may use commas, a currency sign, an
    // exponent, parentheses or a trailing minus for negatives, and are read only up to the first
    // NUL. A pattern text is 32 bits wide here, so &HFFFF is 65535. Dec(true, 1, 0, 21474836485)
    // is -2147483648.5, which rounds to -2147483648; the next mantissa gives -2147483648.6, which
    // overflows. The largest DECIMAL at scale 28 is about 7.92 and rounds to 8.
    const std::vector<CRow> rows = {
        {Empty(), VT_I4, AsInt(0)},
        {Null(), VT_I4, FAILS_MISMATCH},
        {Error(0), VT_I4, FAILS_MISMATCH},
        {I1(-5), VT_I4, AsInt(-5)},
        {UI1(200), VT_I4, AsInt(200)},
        {I2(-32768), VT_I4, AsInt(-32768)},
        {UI2(65535), VT_I4, AsInt(65535)},
        {I4(-2147483647 - 1), VT_I4, AsInt(-2147483647 - 1)},
        {Int(2147483647), VT_I4, AsInt(2147483647)},
        {I8(2147483647), VT_I4, AsInt(2147483647)},
        {I8(2147483648), VT_I4, FAILS_OVERFLOW},
        {I8(-2147483648), VT_I4, AsInt(-2147483648)},
        {I8(-2147483649), VT_I4, FAILS_OVERFLOW},
        {UI4(4294967295u), VT_I4, AsInt(-1)},  // same width: the bits are kept
        {UInt(2147483648u), VT_I4, AsInt(-2147483648)},
        {UI8(2147483647), VT_I4, AsInt(2147483647)},
        {UI8(2147483648), VT_I4, FAILS_OVERFLOW},
        {R4(-3.5f), VT_I4, AsInt(-4)},
        {R4(1e10f), VT_I4, FAILS_OVERFLOW},
        {R8(-0.0), VT_I4, AsInt(0)},
        {R8(2147483647.4), VT_I4, AsInt(2147483647)},
        {R8(2147483647.5), VT_I4, FAILS_OVERFLOW},
        {R8(-2147483648.5), VT_I4, AsInt(-2147483648)},
        {R8(-2147483648.6), VT_I4, FAILS_OVERFLOW},
        {R8(1e10), VT_I4, FAILS_OVERFLOW},
        {R8(R8_NAN), VT_I4, FAILS_OVERFLOW},
        {R8(-R8_INF), VT_I4, FAILS_OVERFLOW},
        {Cy(14999), VT_I4, AsInt(1)},
        {Cy(-25000), VT_I4, AsInt(-2)},
        {Cy(std::numeric_limits<std::int64_t>::max()), VT_I4, FAILS_OVERFLOW},
        {Date(36526.75), VT_I4, AsInt(36527)},
        {Date(-2.5), VT_I4, AsInt(-2)},
        {Bool(-1), VT_I4, AsInt(-1)},
        {Dec(true, 1, 0, 21474836485ull), VT_I4, AsInt(-2147483648)},
        {Dec(true, 1, 0, 21474836486ull), VT_I4, FAILS_OVERFLOW},
        {Dec(false, 28, DEC_MAX_HI, DEC_MAX_LO), VT_I4, AsInt(8)},
        {Dec(false, 0, 1, 0), VT_I4, FAILS_OVERFLOW},
        {Str(u"\t12\t"), VT_I4, AsInt(12)},
        {Str(u"+12"), VT_I4, AsInt(12)},
        {Str(u"-12"), VT_I4, AsInt(-12)},
        {Str(u"00012"), VT_I4, AsInt(12)},
        {Str(u"1,234,567"), VT_I4, AsInt(1234567)},
        {Str(u"1,234."), VT_I4, AsInt(1234)},
        {Str(u"1e3"), VT_I4, AsInt(1000)},
        {Str(u"1E+3"), VT_I4, AsInt(1000)},
        {Str(u"1.5e1"), VT_I4, AsInt(15)},
        {Str(u"25e-1"), VT_I4, AsInt(2)},
        {Str(u"0.5"), VT_I4, AsInt(0)},
        {Str(u"3.5"), VT_I4, AsInt(4)},
        {Str(u"-2.5"), VT_I4, AsInt(-2)},
        {Str(u"(5)"), VT_I4, AsInt(-5)},
        {Str(u" 5 - "), VT_I4, AsInt(-5)},
        {Str(u"$5"), VT_I4, AsInt(5)},
        {Str(u"-$1,234"), VT_I4, AsInt(-1234)},
        {Str(std::u16string(u"12\0x", 4)), VT_I4, AsInt(12)},  // read up to the first NUL
        {Str(u"2147483647"), VT_I4, AsInt(2147483647)},
        {Str(u"-2147483648"), VT_I4, AsInt(-2147483648)},
        {Str(u"2147483647.5"), VT_I4, FAILS_OVERFLOW},
        {Str(u"2147483648"), VT_I4, FAILS_OVERFLOW},
        {Str(u"-2147483649"), VT_I4, FAILS_OVERFLOW},
        {Str(u"1e10"), VT_I4, FAILS_OVERFLOW},
        {Str(u"99999999999999999999"), VT_I4, FAILS_OVERFLOW},
        {Str(u"&H1F"), VT_I4, AsInt(31)},
        {Str(u"&h1f"), VT_I4, AsInt(31)},
        {Str(u" &H10 "), VT_I4, AsInt(16)},
        {Str(u"&HFFFF"), VT_I4, AsInt(65535)},
        {Str(u"&HFFFFFFFF"), VT_I4, AsInt(-1)},
        {Str(u"&H80000000"), VT_I4, AsInt(-2147483648)},
        {Str(u"&H1FFFFFFFF"), VT_I4, FAILS_OVERFLOW},
        {Str(u"&O17"), VT_I4, AsInt(15)},
        {Str(u"&O37777777777"), VT_I4, AsInt(-1)},
        {Str(u"&O40000000000"), VT_I4, FAILS_OVERFLOW},
    };
    // Each row runs through all four forms in RunRow.
    for (const CRow& row : rows)
        RunRow(row);
}

TEST(ChangeTypeTest, ToDouble)
{
    // I8(9007199254740993) is one past 2^53, so its nearest double is 2^53. The largest UI8 rounds
    // up to 2^64. A pattern text is read as 32 bits, so &HFFFF is 65535 and &HFFFFFFFF is -1. A
    // sign beside a pattern is ignored. Texts at the top of the double range overflow, and texts
    // below the smallest denormal become 0.
    const std::vector<CRow> rows = {
        {Empty(), VT_R8, AsReal(0.0)},
        {Null(), VT_R8, FAILS_MISMATCH},
        {Error(0), VT_R8, FAILS_MISMATCH},
        {I1(-128), VT_R8, AsReal(-128.0)},
        {UI1(255), VT_R8, AsReal(255.0)},
        {I2(-32768), VT_R8, AsReal(-32768.0)},
        {UI2(65535), VT_R8, AsReal(65535.0)},
        {I4(2147483647), VT_R8, AsReal(2147483647.0)},
        {UI4(4294967295u), VT_R8, AsReal(4294967295.0)},
        {Int(-7), VT_R8, AsReal(-7.0)},
        {UInt(4294967295u), VT_R8, AsReal(4294967295.0)},
        {I8(9007199254740993), VT_R8, AsReal(9007199254740992.0)},
        {I8(std::numeric_limits<std::int64_t>::min()), VT_R8, AsReal(-9223372036854775808.0)},
        {UI8(std::numeric_limits<std::uint64_t>::max()), VT_R8, AsReal(18446744073709551616.0)},
        {R4(0.1f), VT_R8, AsReal(static_cast<double>(0.1f))},
        {R4(-2.5f), VT_R8, AsReal(-2.5)},
        {R8(2.5), VT_R8, AsReal(2.5)},
        {Cy(1), VT_R8, AsReal(0.0001)},
        {Cy(25000), VT_R8, AsReal(2.5)},
        {Cy(-123456789), VT_R8, AsReal(-12345.6789)},
        {Date(36526.75), VT_R8, AsReal(36526.75)},
        {Bool(-1), VT_R8, AsReal(-1.0)},
        {Bool(0), VT_R8, AsReal(0.0)},
        {Dec(false, 2, 0, 150), VT_R8, AsReal(1.5)},
        // A DECIMAL is divided by a power of ten that is itself rounded beyond
        // 10^22, so these are not the doubles nearest to the exact values.
        {Dec(true, 28, 0, 1), VT_R8, AsReal(-1.0000000000000001e-28)},
        {Dec(false, 28, DEC_MAX_HI, DEC_MAX_LO), VT_R8, AsReal(7.9228162514264344)},
        {Dec(false, 0, DEC_MAX_HI, DEC_MAX_LO), VT_R8, AsReal(79228162514264337593543950335.0)},
        {Str(u"0.1"), VT_R8, AsReal(0.1)},
        {Str(u"12.5"), VT_R8, AsReal(12.5)},
        {Str(u" 1.5E-7 "), VT_R8, AsReal(1.5e-7)},
        {Str(u"1,234.5"), VT_R8, AsReal(1234.5)},
        {Str(u".5"), VT_R8, AsReal(0.5)},
        {Str(u"5."), VT_R8, AsReal(5.0)},
        {Str(u"+.5e+1"), VT_R8, AsReal(5.0)},
        {Str(u"$1,234.50"), VT_R8, AsReal(1234.5)},
        {Str(u"(1e3)"), VT_R8, AsReal(-1000.0)},
        // A text's digits are gathered in a double and scaled by steps of 10^10,
        // which rounds at every step.
        {Str(u"123456789012345678901234567890"), VT_R8, AsReal(1.2345678901234566e+29)},
        {Str(u"9223372036854775807"), VT_R8, AsReal(9.2233720368547779e+18)},
        {Str(u"1e300"), VT_R8, AsReal(9.9999999999999976e+299)},
        {Str(u"1e-300"), VT_R8, AsReal(1.0000000000000002e-300)},
        {Str(u"1.7976931348623157e308"), VT_R8, FAILS_OVERFLOW},
        {Str(u"4.9406564584124654e-324"), VT_R8, AsReal(std::numeric_limits<double>::denorm_min())},
        {Str(u"1e-400"), VT_R8, AsReal(0.0)},
        {Str(u"1e400"), VT_R8, FAILS_OVERFLOW},
        {Str(u"2e308"), VT_R8, FAILS_OVERFLOW},
        {Str(u"&HFFFF"), VT_R8, AsReal(65535.0)},
        {Str(u"&H80000000"), VT_R8, AsReal(-2147483648.0)},
        {Str(u"&HFFFFFFFF"), VT_R8, AsReal(-1.0)},
        {Str(u"-&H10"), VT_R8, AsReal(16.0)},
    };
    // Each row runs through all four forms in RunRow.
    for (const CRow& row : rows)
        RunRow(row);
}

TEST(ChangeTypeTest, ToText)
{
    // Reals print with up to 7 significant digits for R4 and 15 for R8. E notation with a signed,
    // at least two-digit exponent is used for magnitudes below 0.0001 or from 1E+15 up, so
    // 999999999999999.9 rounds at 15 digits to 1E+15. Negative zero prints as 0. Currency and
    // decimals drop trailing zeros, and a negative-zero DECIMAL prints as 0. Dates print only a
    // time when the whole part is 0 and only a date when there is no fraction. A negative date's
    // fraction is read by its magnitude, so -0.25 and 0.25 give the same time. Times round to the
    // second and may carry into the next day. Serials past 2958465 or before -657434, and NaN,
    // fail with E_INVALIDARG. Text sources are copied unchanged, and a null BSTR becomes an empty
    // text.
    const std::vector<CRow> rows = {
        {Empty(), VT_BSTR, AsText("")},
        {Null(), VT_BSTR, FAILS_MISMATCH},
        {Error(0), VT_BSTR, FAILS_MISMATCH},
        {I1(-5), VT_BSTR, AsText("-5")},
        {UI1(255), VT_BSTR, AsText("255")},
        {I2(-32768), VT_BSTR, AsText("-32768")},
        {UI2(65535), VT_BSTR, AsText("65535")},
        {I4(-2147483647 - 1), VT_BSTR, AsText("-2147483648")},
        {UI4(4294967295u), VT_BSTR, AsText("4294967295")},
        {Int(-7), VT_BSTR, AsText("-7")},
        {UInt(4294967295u), VT_BSTR, AsText("4294967295")},
        {I8(std::numeric_limits<std::int64_t>::min()), VT_BSTR, AsText("-9223372036854775808")},
        {UI8(std::numeric_limits<std::uint64_t>::max()), VT_BSTR, AsText("18446744073709551615")},
        {R4(0.1f), VT_BSTR, AsText("0.1")},
        {R4(1.0f / 3.0f), VT_BSTR, AsText("0.3333333")},
        {R4(1234567.0f), VT_BSTR, AsText("1234567")},
        {R4(16777216.0f), VT_BSTR, AsText("1.677722E+07")},
        {R4(1.5e-7f), VT_BSTR, AsText("1.5E-07")},
        {R8(1.0 / 3.0), VT_BSTR, AsText("0.333333333333333")},
        {R8(2.5), VT_BSTR, AsText("2.5")},
        {R8(-2.0), VT_BSTR, AsText("-2")},
        {R8(0.1), VT_BSTR, AsText("0.1")},
        {R8(-0.5), VT_BSTR, AsText("-0.5")},
        {R8(-0.0), VT_BSTR, AsText("0")},
        {R8(0.0001), VT_BSTR, AsText("0.0001")},
        {R8(1e-5), VT_BSTR, AsText("1E-05")},
        {R8(1.5e-7), VT_BSTR, AsText("1.5E-07")},
        {R8(123456789012345.0), VT_BSTR, AsText("123456789012345")},
        {R8(1e15), VT_BSTR, AsText("1E+15")},
        {R8(999999999999999.9), VT_BSTR, AsText("1E+15")},
        {R8(12345678901234567.0), VT_BSTR, AsText("1.23456789012346E+16")},
        {R8(1e20), VT_BSTR, AsText("1E+20")},
        {R8(1e100), VT_BSTR, AsText("1E+100")},
        {R8(DBL_MAX), VT_BSTR, AsText("1.79769313486232E+308")},
        {R8(R8_NAN), VT_BSTR, AsText("NAN")},
        {R8(-R8_NAN), VT_BSTR, AsText("-NAN(IND)")},
        {R4(-std::numeric_limits<float>::quiet_NaN()), VT_BSTR, AsText("-NAN(IND)")},
        {R8(R8_INF), VT_BSTR, AsText("INF")},
        {R8(-R8_INF), VT_BSTR, AsText("-INF")},
        {Cy(0), VT_BSTR, AsText("0")},
        {Cy(15000), VT_BSTR, AsText("1.5")},
        {Cy(1000000), VT_BSTR, AsText("100")},
        {Cy(12345), VT_BSTR, AsText("1.2345")},
        {Cy(-1), VT_BSTR, AsText("-0.0001")},
        {Cy(std::numeric_limits<std::int64_t>::max()), VT_BSTR, AsText("922337203685477.5807")},
        {Cy(std::numeric_limits<std::int64_t>::min()), VT_BSTR, AsText("-922337203685477.5808")},
        {Date(0.0), VT_BSTR, AsText("12:00:00 AM")},
        {Date(1.0), VT_BSTR, AsText("12/31/1899")},
        {Date(0.25), VT_BSTR, AsText("6:00:00 AM")},
        {Date(-0.25), VT_BSTR, AsText("6:00:00 AM")},
        {Date(1.5), VT_BSTR, AsText("12/31/1899 12:00:00 PM")},
        {Date(36526.5), VT_BSTR, AsText("1/1/2000 12:00:00 PM")},
        {Date(36585.0), VT_BSTR, AsText("2/29/2000")},
        {Date(36892.75), VT_BSTR, AsText("1/1/2001 6:00:00 PM")},
        {Date(-1.25), VT_BSTR, AsText("12/29/1899 6:00:00 AM")},
        {Date(-36522.0), VT_BSTR, AsText("1/1/1800")},
        {Date(0.5000058), VT_BSTR, AsText("12:00:01 PM")},
        {Date(36526.99999999), VT_BSTR, AsText("1/2/2000 12:00:00 AM")},
        {Date(2958465.0), VT_BSTR, AsText("12/31/9999")},
        {Date(-657434.0), VT_BSTR, AsText("1/1/100")},
        {Date(-657434.5), VT_BSTR, AsText("1/1/100 12:00:00 PM")},
        {Date(-657434.999999), VT_BSTR, AsText("1/2/100 12:00:00 AM")},
        {Date(2958466.0), VT_BSTR, Fails(E_INVALIDARG)},
        {Date(-657435.0), VT_BSTR, Fails(E_INVALIDARG)},
        {Date(R8_NAN), VT_BSTR, Fails(E_INVALIDARG)},
        {Bool(-1), VT_BSTR, AsText("-1")},
        {Bool(0), VT_BSTR, AsText("0")},
        {Str(u" 1,5 "), VT_BSTR, AsText(" 1,5 ")},
        {NullStr(), VT_BSTR, AsText("")},
        {Dec(false, 2, 0, 150), VT_BSTR, AsText("1.5")},
        {Dec(true, 2, 0, 150), VT_BSTR, AsText("-1.5")},
        {Dec(false, 3, 0, 1000), VT_BSTR, AsText("1")},
        {Dec(true, 0, 0, 0), VT_BSTR, AsText("0")},
        {Dec(false, 28, 0, 1), VT_BSTR, AsText("0.0000000000000000000000000001")},
        {Dec(false, 0, DEC_MAX_HI, DEC_MAX_LO), VT_BSTR, AsText("79228162514264337593543950335")},
        {Dec(false, 28, DEC_MAX_HI, DEC_MAX_LO), VT_BSTR, AsText("7.9228162514264337593543950335")},
    };
    // Each row runs through all four forms in RunRow.
    for (const CRow& row : rows)
        RunRow(row);
}

TEST(ChangeTypeTest, TextsThatSpellNoNumber)
{
    // Every text fails with DISP_E_TYPEMISMATCH for short, long and double, and RunRow also
    // requires each failing destination to be unchanged. These texts stand beside accepted ones in
    // the other tables: " 5 - " and "-&H10" parse, but "-5-", "--&H10" and "-&H10-" do not.
    // Malformed patterns, unbalanced or nested parentheses, doubled currency signs, the 0x form
    // and words are all rejected.
    const std::u16string texts[] = {
        u"", u"   ", u"abc", u"1x", u"--1", u"++1", u"1e", u"1e+", u"e3", u".", u"1.2.3", u",123",
        u"12 34", u"1 e3", u"1e3.5", u"0x10", u"1d3", u"&H", u"&HG", u"&O8", u"&H1.5", u"&H 10", u"$&H10",
        u"&H10$", u"--&H10", u"-&H10-",
        u"(5", u"5)", u"-5-", u"((5))", u"$$5", u"nan", u"inf", u"true", u"1/1/2000",
    };
    for (const std::u16string& text : texts) {
        for (VARTYPE vt : {VT_I2, VT_I4, VT_R8})
            RunRow({Str(text), vt, FAILS_MISMATCH});
    }
    // A null BSTR is no number either, though as text it converts to an empty string.
    for (VARTYPE vt : {VT_I2, VT_I4, VT_R8})
        RunRow({NullStr(), vt, FAILS_MISMATCH});
}

TEST(ChangeTypeTest, ValuesWithoutAScalarForm)
{
    // Every source here is expected to fail with DISP_E_TYPEMISMATCH for each target and to leave
    // the destination VT_EMPTY.
    CFakeObject object;
    CAutoVariant array;
    SAFEARRAYBOUND bound = {1, 0};
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    // Stored without an AddRef in a VARIANT that is never cleared, so the final count shows
    // whether a failed conversion kept or released a reference.
    unknown.punkVal = &object;
    VARIANT bare;
    VariantInit(&bare);
    // VT_VARIANT without VT_BYREF carries no value of its own.
    bare.vt = VT_VARIANT;
    VARIANT nullReference;
    VariantInit(&nullReference);
    nullReference.vt = VT_BYREF | VT_I4;

    const VARIANT* sources[] = {&array, &unknown, &bare, &nullReference};
    for (const VARIANT* pSource : sources) {
        for (VARTYPE vt : {VT_I2, VT_I4, VT_R8, VT_BSTR}) {
            SCOPED_TRACE(Describe(*pSource) + " to vt " + std::to_string(vt));
            CAutoVariant dest;
            EXPECT_EQ(Hex(VariantChangeType(&dest, pSource, 0, vt)), Hex(DISP_E_TYPEMISMATCH));
            EXPECT_EQ(dest.vt, VT_EMPTY);
        }
    }
    // The count must be back at 1 after all sixteen attempts.
    EXPECT_EQ(object.References(), 1u);
}

TEST(ChangeTypeTest, TypeTagsThatAreNotConversions)
{
    // Tags that name no convertible type, whether on the source or the target side, give
    // DISP_E_BADVARTYPE. Valid tags that are not scalar targets, such as references, errors,
    // arrays and VT_VARIANT, give DISP_E_TYPEMISMATCH. The source union is never filled, because
    // the tag is rejected before any value is read.
    struct CTagRow {
        VARTYPE vtSource;
        VARTYPE vtTarget;
        HRESULT hr;
    };
    const CTagRow rows[] = {
        {15, VT_I4, DISP_E_BADVARTYPE},
        {VT_VOID, VT_I4, DISP_E_BADVARTYPE},
        {VT_BYREF | VT_EMPTY, VT_I4, DISP_E_BADVARTYPE},
        {VT_I4, 15, DISP_E_BADVARTYPE},
        {VT_I4, VT_VOID, DISP_E_BADVARTYPE},
        {VT_I4, 0x0FFF, DISP_E_BADVARTYPE},
        {VT_I4, VT_BYREF | VT_I4, DISP_E_TYPEMISMATCH},
        {VT_I4, VT_ERROR, DISP_E_TYPEMISMATCH},
        {VT_I4, VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH},
        {VT_I4, VT_VARIANT, DISP_E_TYPEMISMATCH},
        // Scalar targets the system never asks for are left out of this layer.
        {VT_I4, VT_BOOL, E_NOTIMPL},
        {VT_I4, VT_CY, E_NOTIMPL},
    };
    for (const CTagRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "vt " << row.vtSource << " to vt " << row.vtTarget);
        VARIANT source;
        VariantInit(&source);
        source.vt = row.vtSource;
        CAutoVariant dest;
        EXPECT_EQ(Hex(VariantChangeType(&dest, &source, 0, row.vtTarget)), Hex(row.hr));
        EXPECT_EQ(dest.vt, VT_EMPTY);
    }
}

TEST(ChangeTypeTest, SameTypeIsADeepCopy)
{
    // Converting to the source's own type must copy rather than share. A new BSTR keeps the
    // embedded NUL, a new SAFEARRAY is made, and a NaN is copied bit for bit.
    CAutoVariant text;
    text.vt = VT_BSTR;
    const std::u16string value(u"a\0b", 3);
    text.bstrVal = SysAllocStringLen(value.data(), 3);
    CAutoVariant textCopy;
    ASSERT_EQ(VariantChangeType(&textCopy, &text, 0, VT_BSTR), S_OK);
    EXPECT_NE(textCopy.bstrVal, text.bstrVal);
    EXPECT_EQ(TextOf(textCopy.bstrVal), value);

    CAutoVariant array;
    SAFEARRAYBOUND bound = {2, 0};
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    CAutoVariant arrayCopy;
    ASSERT_EQ(VariantChangeType(&arrayCopy, &array, 0, VT_ARRAY | VT_VARIANT), S_OK);
    EXPECT_EQ(arrayCopy.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_NE(arrayCopy.parray, array.parray);

    CAutoVariant notANumber, notANumberCopy;
    notANumber.vt = VT_R8;
    notANumber.dblVal = R8_NAN;
    ASSERT_EQ(VariantChangeType(&notANumberCopy, &notANumber, 0, VT_R8), S_OK);
    // memcmp is used because NaN never compares equal as a double.
    EXPECT_EQ(std::memcmp(&notANumberCopy, &notANumber, sizeof(VARIANT)), 0);
}

TEST(ChangeTypeTest, VariantReferencesAreReadOneLevelDeep)
{
    // A VARIANT reference is followed one level, and the typed reference it reaches is still read,
    // giving "7". A second VARIANT reference in the chain gives E_INVALIDARG.
    LONG nValue = 7;
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_BYREF | VT_I4;
    inner.plVal = &nValue;
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &inner;
    CAutoVariant dest;
    ASSERT_EQ(VariantChangeType(&dest, &outer, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(dest), "BSTR 7");

    VARIANT outermost;
    VariantInit(&outermost);
    outermost.vt = VT_BYREF | VT_VARIANT;
    outermost.pvarVal = &outer;
    // Frees the text produced above and resets dest, so the VT_EMPTY check after the failure means
    // something.
    VariantClear(&dest);
    EXPECT_EQ(Hex(VariantChangeType(&dest, &outermost, 0, VT_I4)), Hex(E_INVALIDARG));
    EXPECT_EQ(dest.vt, VT_EMPTY);
}

TEST(ChangeTypeTest, ObjectsConvertThroughTheirValueProperty)
{
    // The object's value property yields 2.5. Converting to I4 rounds half to even, giving 2. The
    // VARIANT_NOVALUEPROP flag, an object without a value, and a null dispatch pointer each fail
    // and leave the destination empty.
    CAutoVariant value;
    value.vt = VT_R8;
    value.dblVal = 2.5;
    CFakeObject object(value);
    CFakeObject objectWithoutValue;
    CAutoVariant source;
    source.vt = VT_DISPATCH;
    source.pdispVal = &object;
    // Gives source the reference that the in-place conversion at the end releases.
    object.AddRef();

    struct CObjectRow {
        IDispatch* pObject;
        USHORT wFlags;
        VARTYPE vtTarget;
        HRESULT hr;
        const char* pszResult;
    };
    const CObjectRow rows[] = {
        {&object, 0, VT_I4, S_OK, "I4 2"},
        {&object, 0, VT_BSTR, S_OK, "BSTR 2.5"},
        {&object, 0, VT_R8, S_OK, "R8 2.5"},
        {&object, VARIANT_NOVALUEPROP, VT_I4, DISP_E_TYPEMISMATCH, "EMPTY"},
        {&objectWithoutValue, 0, VT_I4, DISP_E_TYPEMISMATCH, "EMPTY"},
        {nullptr, 0, VT_I4, DISP_E_TYPEMISMATCH, "EMPTY"},
    };
    for (const CObjectRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "object " << row.pObject << " flags " << row.wFlags << " to vt "
                                        << row.vtTarget);
        // Swapped in without an AddRef; source only borrows these pointers for the duration of the
        // loop.
        source.pdispVal = row.pObject;
        CAutoVariant dest;
        EXPECT_EQ(Hex(VariantChangeType(&dest, &source, row.wFlags, row.vtTarget)), Hex(row.hr));
        EXPECT_EQ(Describe(dest), row.pszResult);
    }
    // Restores the object whose reference source owns, before the in-place conversion releases it.
    source.pdispVal = &object;
    // Only the three successful rows read the value; the VARIANT_NOVALUEPROP row adds no read.
    EXPECT_EQ(object.ValueReads(), 3);
    EXPECT_EQ(object.References(), 2u) << "the conversions hold no reference";

    // In place, the object is replaced by its value and released.
    ASSERT_EQ(VariantChangeType(&source, &source, 0, VT_I4), S_OK);
    EXPECT_EQ(Describe(source), "I4 2");
    EXPECT_EQ(object.References(), 1u);
}

}  // namespace
