// Differential test of VariantChangeType: the same table of source values is
// converted, in place and with flags 0, to VT_I2, VT_I4, VT_R8 and VT_BSTR by
// the platform this program is built for, one line per case:
//
//   <source> TAB <target> TAB <HRESULT> TAB <result>
//
// Built natively it exercises the project's own layer; built with mingw-w64 and
// run under Wine it exercises the real oleaut32. The native program then reads
// the Windows output (--against FILE) and reports every line where the two
// differ, except the cases listed in EXCLUSIONS, where Wine itself departs from
// the published Windows behaviour.
//
// Everything printed is formatted here, never by the platform: doubles with
// 17 significant digits and their bit pattern, texts with every character
// outside printable ASCII escaped, so equal lines mean equal bits.
#include <cstdarg>
#include <charconv>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

// One source value: its VARIANT bits (a text is allocated when the case runs)
// and how it is described.
struct CSource {
    VARIANT bits;
    std::u16string strText;
    std::string strDescription;
};

std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFormat, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
    va_end(args);
    return buffer;
}

// 17 significant digits as "%.17g" prints them, the same on every C library.
std::string Real(double d)
{
    char buffer[64];
    const auto [pEnd, ec] = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::general, 17);
    return std::string(buffer, ec == std::errc() ? pEnd : buffer);
}

std::string RealBits(double d)
{
    std::uint64_t nBits = 0;
    std::memcpy(&nBits, &d, sizeof(nBits));
    return Real(d) + Format(" [%016" PRIX64 "]", nBits);
}

std::string Escaped(const std::u16string& text)
{
    std::string strOut = "\"";
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\')
            strOut += static_cast<char>(c);
        else
            strOut += Format("\\u%04X", static_cast<unsigned>(c));
    }
    return strOut + "\"";
}

CSource Of(VARTYPE vt, std::string strDescription)
{
    CSource source;
    std::memset(&source.bits, 0, sizeof(source.bits));
    source.bits.vt = vt;
    source.strDescription = std::move(strDescription);
    return source;
}

// ---- The table ---------------------------------------------------------------

// Integers around every limit the targets and sources have, and a few plain ones.
const std::vector<std::int64_t> SIGNED_VALUES = {
    0, 1, -1, 2, -2, 7, 100, -100, 127, 128, -128, -129, 255, 256, -255, -256, 1000, 12345, -12345,
    32766, 32767, 32768, -32767, -32768, -32769, 65535, 65536, -65535, -65536, 99999, 1000000,
    123456789, 2147483646, 2147483647, 2147483648LL, -2147483647, -2147483647 - 1LL, -2147483649LL,
    4294967295LL, 4294967296LL, -4294967296LL, 100000000000000LL, 999999999999999LL,
    1000000000000000LL, 1234567890123456789LL, 9007199254740993LL, -9007199254740993LL,
    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::min() + 1,
};

const std::vector<std::uint64_t> UNSIGNED_EXTRA = {
    9223372036854775808ULL, 18446744073709551615ULL, 18446744073709551614ULL,
};

void AddIntegers(std::vector<CSource>& table)
{
    struct CIntegerType {
        VARTYPE vt;
        const char* pszName;
        std::int64_t nMin;
        std::uint64_t nMax;
    };
    const CIntegerType types[] = {
        {VT_I1, "I1", -128, 127},
        {VT_UI1, "UI1", 0, 255},
        {VT_I2, "I2", -32768, 32767},
        {VT_UI2, "UI2", 0, 65535},
        {VT_I4, "I4", -2147483647 - 1LL, 2147483647},
        {VT_UI4, "UI4", 0, 4294967295ULL},
        {VT_INT, "INT", -2147483647 - 1LL, 2147483647},
        {VT_UINT, "UINT", 0, 4294967295ULL},
        {VT_I8, "I8", std::numeric_limits<std::int64_t>::min(), 9223372036854775807ULL},
        {VT_UI8, "UI8", 0, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const CIntegerType& type : types) {
        std::vector<std::uint64_t> patterns;
        for (std::int64_t n : SIGNED_VALUES) {
            if (n >= type.nMin && (n < 0 || static_cast<std::uint64_t>(n) <= type.nMax))
                patterns.push_back(static_cast<std::uint64_t>(n));
        }
        if (type.vt == VT_UI8)
            patterns.insert(patterns.end(), UNSIGNED_EXTRA.begin(), UNSIGNED_EXTRA.end());
        for (std::uint64_t nPattern : patterns) {
            const bool bSigned = type.nMin < 0;
            CSource source = Of(type.vt, std::string(type.pszName) + " " +
                                             (bSigned ? std::to_string(static_cast<std::int64_t>(nPattern))
                                                      : std::to_string(nPattern)));
            // Little-endian: the low bytes of the pattern are the value of every width.
            std::memcpy(&source.bits.llVal, &nPattern, sizeof(nPattern));
            table.push_back(source);
        }
    }
}

const double R8_NAN = std::numeric_limits<double>::quiet_NaN();
const double R8_INF = std::numeric_limits<double>::infinity();

const std::vector<double> REAL_VALUES = {
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 3.5, -3.5, 0.49999999999999994,
    2.4999999999999996, 2.5000000000000004, 0.1, -0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, -2.0 / 3.0,
    3.141592653589793, 123.456, -0.000123, 100.0, 1234.5, 32766.5, 32767.0, 32767.49, 32767.5, -32767.5,
    -32768.0, -32768.49, -32768.5, 32768.0, 65535.5, 2147483646.5, 2147483647.0, 2147483647.4,
    2147483647.5, -2147483647.5, -2147483648.0, -2147483648.4, -2147483648.5, 4294967295.0, 1e-4,
    1e-5, 0.00001234, 1.5e-7, 1e-15, 1e-300, 1e14, 999999999999999.0, 999999999999999.4,
    999999999999999.5, 1e15, 123456789012345.6, 1234567890123456.0, 1e16, 1e20, -1e20, 1.5e20, 1e21,
    1.7976931348623157e308, 2.2250738585072014e-308, 4.9406564584124654e-324, 9.2233720368547758e18,
    -9.2233720368547758e18, 1e19, R8_NAN, -R8_NAN, R8_INF, -R8_INF,
};

const std::vector<float> FLOAT_VALUES = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.1f, 0.3f, 1.0f / 3.0f, 123.456f,
    32767.5f, -32768.5f, 32768.0f, 65535.5f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
    -2147483904.0f, 16777216.0f, 16777217.0f, 1234567.0f, 12345678.0f, 1e-5f, 1.5e-7f, 1e10f, 1e20f,
    3.4028235e38f, 1.17549435e-38f, 1.4e-45f, std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
};

// Dates: whole days, times of day, negative dates (the time counts forward from
// the start of the day), the ends of the range and just past them.
const std::vector<double> DATE_VALUES = {
    0.0, 1.0, -1.0, 0.5, -0.5, 0.25, 1.25, -1.25, 1.75, -1.75, 2.0, 60.0, 61.0, 36526.0, 36526.75,
    45000.5, 45000.999999, 45000.9999999, 0.000011574074074074073, 0.00001, 1.5, 2.5, 3.5, -2.5,
    -657434.0, -657434.5, -657434.000001, -657434.999999, -657435.0, 2958465.0, 2958465.9999884259,
    2958465.99999999, 2958466.0, -1.9999999999, -0.9999999999, 0.9999999999, 1.9999999, 32767.5, 1e10, R8_NAN,
};

// Currencies as their count of ten-thousandths.
const std::vector<std::int64_t> CURRENCY_VALUES = {
    0, 1, -1, 5000, -5000, 15000, -15000, 25000, -25000, 35000, 10000, 12345678, -12345678, 4999, 5001,
    327665000, 327674999, 327675000, -327675000, -327684999, -327685000, 327680000,
    21474836465000LL, 21474836475000LL, -21474836485000LL, -21474836475000LL, 21474836474999LL,
    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 1000000000LL,
    123456789012345LL, 10000000000000000LL, 600,
};

struct CDecimalValue {
    bool bNegative;
    BYTE scale;
    ULONG nHi;
    ULONGLONG nLo;
};

const std::vector<CDecimalValue> DECIMAL_VALUES = {
    {false, 0, 0, 0}, {true, 0, 0, 0}, {false, 3, 0, 0}, {false, 0, 0, 1}, {true, 0, 0, 1},
    {false, 1, 0, 5}, {true, 1, 0, 5}, {false, 1, 0, 15}, {true, 1, 0, 15}, {false, 1, 0, 25},
    {true, 1, 0, 25}, {false, 1, 0, 35}, {false, 2, 0, 250}, {false, 2, 0, 251}, {false, 2, 0, 150},
    {false, 2, 0, 100}, {false, 1, 0, 1}, {false, 2, 0, 12345}, {true, 4, 0, 1}, {false, 28, 0, 1},
    {false, 1, 0, 327675}, {false, 1, 0, 327665}, {true, 1, 0, 327685}, {true, 1, 0, 327675},
    {false, 1, 0, 21474836475ULL}, {false, 1, 0, 21474836465ULL}, {true, 1, 0, 21474836485ULL},
    {false, 0, 0, 4294967296ULL}, {false, 0, 0, 123456789012345678ULL}, {false, 0, 1, 0},
    {false, 10, 66, 16018318338012856320ULL}, {false, 0, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFULL},
    {true, 0, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFULL}, {false, 28, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFULL},
    {false, 15, 0, 1000000000000001ULL}, {false, 20, 0, 1}, {false, 25, 57593, 16973893615111952416ULL},
    {true, 26, 40641096, 1208794122474927864ULL}, {false, 18, 4143066945u, 6020838051475013066ULL},
    {false, 7, 38343, 9852462946248377605ULL}, {false, 2, 0, 6},
};

// Texts: numbers in every form a parse accepts, their edges, and texts that
// spell no number.
const std::vector<std::u16string> TEXT_VALUES = {
    u"0", u"1", u"-1", u"+1", u" 1 ", u"\t1\t", u"1\u00A0", u"\u00A01", u"1.5", u"2.5", u"-2.5", u"3.5", u"0.5",
    u"-0.5", u"-0", u"00012", u"32767", u"32768", u"-32768", u"-32769", u"32767.5", u"32767.49",
    u"-32768.5", u"-32768.49", u"65535", u"2147483647", u"2147483648", u"-2147483648", u"-2147483649",
    u"2147483647.5", u"9223372036854775807", u"9223372036854775808", u"123456789012345678901234567890",
    u"0.1", u"1.0000000000000001", u"0.30000000000000004", u"1e3", u"1E+3", u"1e-3", u"1.5e-7",
    u"1.5E-07", u"2.5e0", u"25e-1", u"1e400", u"1e-400", u"-1e400", u"1e", u"1e+", u"e5", u"1 e5",
    u"1.", u".5", u"-.5", u".", u"1.2.3", u"1,000", u"1,000.5", u"1,0,0", u",1", u"1,", u"1,,0",
    u"1,000,000", u"1 000", u"1 2", u"$5", u"5$", u"$ 5", u"-$5", u"$-5", u"($5)", u"(5)", u"(-5)",
    u"(5", u"5)", u"-5", u"5-", u"+5", u"5+", u"+-5", u"--5", u"- 5", u" - 5 ", u"5 -", u"&H10",
    u"&h1f", u"&HFFFF", u"&H7FFF", u"&H8000", u"&H10000", u"&H7FFFFFFF", u"&H80000000",
    u"&HFFFFFFFF", u"&H100000000", u"&H1FFFFFFFF", u"&O17", u"&o777", u"&O177777", u"&O100000",
    u"&O37777777777", u"&O8", u"&HG", u"&H", u"&", u"& H10", u"&H 10", u" &H10 ", u"-&H10",
    u"&B101", u"0x10", u"1d2", u"1%", u"1_000", u"", u" ", u"abc", u"1a", u"a1", u"inf", u"NaN",
    u"Infinity", u"true", u"false", u"#1/1/2000#", u"1/1/2000", u"12:30", u"1:30 PM",
    u"\uFF11", u"\u0661", u"\u00B9", u"1\u200B", u"1 \u0000 2", u"\u0000", u"+&H10", u"(&H10)",
    u"&H10-", u" - &H10", u"+-&H10", u"$&H10", u"&H10$", u"--&H10", u"-&H10-", u"-&HFFFF", u"&H80000001",
    u"&H10e2", u"1e300", u"1e-300", u"1e23", u"8.98846567431158e307", u"1.7976931348623157e308",
    u"2.2250738585072014e-308", u"4.9406564584124654e-324", u"92233720368547758", u"123.456", u"1.50",
    u"0.250e1", u"2.50000000000000000001", u"2.4999999999999999999", u"-32768.5000000000000001",
    u"3.5000000000000000000000000000000000000000000000001", u"0.06", u"-0.06", u"0.0501", u"0.05", u"0.16",
};

void AddReals(std::vector<CSource>& table)
{
    for (double d : REAL_VALUES) {
        CSource source = Of(VT_R8, "R8 " + RealBits(d));
        source.bits.dblVal = d;
        table.push_back(source);
    }
    for (float f : FLOAT_VALUES) {
        std::uint32_t nBits = 0;
        std::memcpy(&nBits, &f, sizeof(nBits));
        CSource source = Of(VT_R4, "R4 " + Real(f) + Format(" [%08" PRIX32 "]", nBits));
        source.bits.fltVal = f;
        table.push_back(source);
    }
    for (double d : DATE_VALUES) {
        CSource source = Of(VT_DATE, "DATE " + RealBits(d));
        source.bits.date = d;
        table.push_back(source);
    }
}

CSource MakeDecimal(const CDecimalValue& value)
{
    CSource source = Of(VT_EMPTY, Format("DECIMAL %c(%" PRIu32 ":%" PRIu64 ")e-%u", value.bNegative ? '-' : '+',
                                         static_cast<std::uint32_t>(value.nHi), static_cast<std::uint64_t>(value.nLo),
                                         static_cast<unsigned>(value.scale)));
    source.bits.decVal.sign = value.bNegative ? DECIMAL_NEG : 0;
    source.bits.decVal.scale = value.scale;
    source.bits.decVal.Hi32 = value.nHi;
    source.bits.decVal.Lo64 = value.nLo;
    // The tag shares its word with the DECIMAL's reserved field: it goes last.
    source.bits.vt = VT_DECIMAL;
    return source;
}

void AddExactNumbers(std::vector<CSource>& table)
{
    for (std::int64_t n : CURRENCY_VALUES) {
        CSource source = Of(VT_CY, "CY " + std::to_string(n) + "e-4");
        source.bits.cyVal.int64 = n;
        table.push_back(source);
    }
    for (const CDecimalValue& value : DECIMAL_VALUES)
        table.push_back(MakeDecimal(value));
}

// A fixed pseudo-random sequence, the same on every platform.
class CSequence {
public:
    std::uint32_t Next(std::uint32_t nBound)
    {
        m_nState = m_nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((m_nState >> 33) % nBound);
    }

private:
    std::uint64_t m_nState = 20240601;
};

// Long digit strings with far exponents and DECIMALs of every size and scale:
// where doubles are made from many digits, rounding steps show.
void AddGenerated(std::vector<CSource>& table)
{
    CSequence sequence;
    for (int i = 0; i < 120; ++i) {
        std::u16string text;
        const std::uint32_t nDigits = 1 + sequence.Next(30);
        const std::uint32_t nPoint = sequence.Next(nDigits + 1);
        for (std::uint32_t k = 0; k < nDigits; ++k) {
            if (k == nPoint && k > 0)
                text += u'.';
            text += static_cast<char16_t>(u'0' + sequence.Next(10));
        }
        if (sequence.Next(3) != 0) {
            text += sequence.Next(2) == 0 ? u"e-" : u"e";
            for (char c : std::to_string(sequence.Next(330)))
                text += static_cast<char16_t>(c);
        }
        CSource source = Of(VT_BSTR, "BSTR " + Escaped(text));
        source.strText = text;
        table.push_back(source);
    }
    for (int i = 0; i < 60; ++i) {
        // One draw per statement: the order of draws must not depend on the compiler.
        const std::uint32_t nHi = sequence.Next(3) == 0 ? 0 : sequence.Next(0xFFFFFFFFu);
        std::uint64_t nLo = sequence.Next(0xFFFFFFFFu);
        nLo = (nLo << 32) | sequence.Next(0xFFFFFFFFu);
        const bool bNegative = sequence.Next(2) == 1;
        const CDecimalValue value = {bNegative, static_cast<BYTE>(sequence.Next(29)), nHi, nLo};
        table.push_back(MakeDecimal(value));
    }
}

std::vector<CSource> MakeTable()
{
    std::vector<CSource> table;
    table.push_back(Of(VT_EMPTY, "EMPTY"));
    table.push_back(Of(VT_NULL, "NULL"));
    for (int n : {0, -1, 1, 2, -2}) {
        CSource source = Of(VT_BOOL, "BOOL " + std::to_string(n));
        source.bits.boolVal = static_cast<VARIANT_BOOL>(n);
        table.push_back(source);
    }
    AddIntegers(table);
    AddReals(table);
    AddExactNumbers(table);
    for (const std::u16string& text : TEXT_VALUES) {
        CSource source = Of(VT_BSTR, "BSTR " + Escaped(text));
        source.strText = text;
        table.push_back(source);
    }
    AddGenerated(table);
    return table;
}

// ---- Where Wine departs from Windows ---------------------------------------------

bool IsNan(const CSource& source)
{
    return (source.bits.vt == VT_R8 && std::isnan(source.bits.dblVal)) ||
           (source.bits.vt == VT_DATE && std::isnan(source.bits.date)) ||
           (source.bits.vt == VT_R4 && std::isnan(source.bits.fltVal));
}

bool IsInteger(VARTYPE vt) { return vt == VT_I2 || vt == VT_I4; }

// NaN lies outside every integer range, which is DISP_E_OVERFLOW; Wine
// succeeds with an arbitrary integer (-1 as VT_I2, 2147483647 as VT_I4) that a
// caller cannot tell from a real result.
bool IsNanToInteger(const CSource& source, VARTYPE vt) { return IsNan(source) && IsInteger(vt); }

// A date outside 1/1/100 to 12/31/9999 fails with E_INVALIDARG; NaN slips past
// Wine's range check and prints as 12/30/1899.
bool IsNanDateToText(const CSource& source, VARTYPE vt)
{
    return source.bits.vt == VT_DATE && std::isnan(source.bits.date) && vt == VT_BSTR;
}

// A text that is a plain decimal number whose magnitude lies strictly between 0
// and 0.1 and whose first significant digit, taken as tenths, would round up.
// Its nearest integer is 0; Wine rounds by that digit as if it were the
// tenths, so that "0.06" and "6e-20" give 1.
bool IsTinyTextToInteger(const CSource& source, VARTYPE vt)
{
    if (source.bits.vt != VT_BSTR || !IsInteger(vt) || source.strText.empty())
        return false;
    std::string strText;
    for (char16_t c : source.strText) {
        if (c >= 0x80 || !(std::isdigit(c) || c == u'.' || c == u'e' || c == u'E' || c == u'-' || c == u'+'))
            return false;
        strText += static_cast<char>(c);
    }
    char* pEnd = nullptr;
    const double dValue = std::strtod(strText.c_str(), &pEnd);
    if (*pEnd != '\0' || dValue == 0.0 || std::fabs(dValue) >= 0.1)
        return false;
    std::string strDigits;
    for (char c : strText.substr(0, strText.find_first_of("eE"))) {
        if (std::isdigit(static_cast<unsigned char>(c)) && (c != '0' || !strDigits.empty()))
            strDigits += c;
    }
    const bool bMore = strDigits.find_first_not_of('0', 1) != std::string::npos;
    return strDigits[0] > '5' || (strDigits[0] == '5' && bMore);
}

// A 32-bit pattern with the top bit set is a negative number, as the same
// texts are as VT_I4; as a double Wine overflows for every such pattern but
// &H80000000.
bool IsHighPatternToDouble(const CSource& source, VARTYPE vt)
{
    return vt == VT_R8 && (source.strText == u"&HFFFFFFFF" || source.strText == u"&O37777777777" ||
                           source.strText == u"&H80000001");
}

struct CExclusion {
    bool (*pfnApplies)(const CSource& source, VARTYPE vtTarget);
    const char* pszReason;
};

constexpr CExclusion EXCLUSIONS[] = {
    {IsNanToInteger, "NaN has no integer value; Wine succeeds with an arbitrary one"},
    {IsNanDateToText, "NaN is no date; Wine prints it as 12/30/1899"},
    {IsTinyTextToInteger, "Wine rounds a text below 0.1 by its first digit (0.06 gives 1)"},
    {IsHighPatternToDouble, "Wine overflows for &H80000001 to &HFFFFFFFF as a double"},
};

// ---- Running a case -------------------------------------------------------------

std::u16string TextOf(BSTR bstr)
{
    std::u16string text;
    for (UINT i = 0, n = SysStringLen(bstr); i < n; ++i)
        text.push_back(static_cast<char16_t>(bstr[i]));
    return text;
}

BSTR AllocText(const std::u16string& text)
{
    std::vector<OLECHAR> chars(text.begin(), text.end());
    return SysAllocStringLen(chars.data(), static_cast<UINT>(chars.size()));
}

std::string ValueOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_R8: return "R8 " + RealBits(v.dblVal);
    case VT_BSTR: return v.bstrVal == nullptr ? "BSTR null" : "BSTR " + Escaped(TextOf(v.bstrVal));
    default: return "vt " + std::to_string(v.vt);
    }
}

// "<HRESULT> TAB <result>"; a failure reports whether the value kept every bit.
std::string Convert(const CSource& source, VARTYPE vtTarget)
{
    VARIANT value = source.bits;
    if (value.vt == VT_BSTR)
        value.bstrVal = AllocText(source.strText);
    const VARIANT before = value;
    const HRESULT hr = VariantChangeType(&value, &value, 0, vtTarget);
    std::string strResult = Format("%08" PRIX32 "\t", static_cast<std::uint32_t>(hr));
    if (SUCCEEDED(hr))
        strResult += ValueOf(value);
    else
        strResult += std::memcmp(&value, &before, sizeof(VARIANT)) == 0 ? "kept" : "changed to " + ValueOf(value);
    VariantClear(&value);
    return strResult;
}

struct CCase {
    CSource source;
    VARTYPE vtTarget;
    std::string strTarget;
    std::string strResult;

    std::string Key() const { return source.strDescription + "\t" + strTarget; }
};

// Every source converted to every target, in table order.
std::vector<CCase> RunTable()
{
    struct CTarget {
        VARTYPE vt;
        const char* pszName;
    };
    const CTarget targets[] = {{VT_I2, "I2"}, {VT_I4, "I4"}, {VT_R8, "R8"}, {VT_BSTR, "BSTR"}};
    std::vector<CCase> cases;
    for (const CSource& source : MakeTable()) {
        for (const CTarget& target : targets)
            cases.push_back({source, target.vt, target.pszName, Convert(source, target.vt)});
    }
    return cases;
}

const CExclusion* ExclusionOf(const CCase& item)
{
    for (const CExclusion& exclusion : EXCLUSIONS) {
        if (exclusion.pfnApplies(item.source, item.vtTarget))
            return &exclusion;
    }
    return nullptr;
}

// Compares this platform's results with the reference file; 0 when every case
// that is not excluded agrees.
int CompareWith(const char* pszReference)
{
    std::ifstream file(pszReference);
    if (!file) {
        std::cerr << "cannot read " << pszReference << "\n";
        return 2;
    }
    std::map<std::string, std::string> reference;
    for (std::string strLine; std::getline(file, strLine);) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const std::size_t nTab = strLine.find('\t', strLine.find('\t') + 1);
        if (nTab != std::string::npos)
            reference[strLine.substr(0, nTab)] = strLine.substr(nTab + 1);
    }
    int nFailed = 0, nPassed = 0, nExcluded = 0;
    std::map<const CExclusion*, int> excludedCounts;
    for (const CCase& item : RunTable()) {
        const auto it = reference.find(item.Key());
        const std::string strExpected = it == reference.end() ? "(no such case in the reference)" : it->second;
        if (const CExclusion* pExclusion = ExclusionOf(item)) {
            ++nExcluded;
            // The first case of each exclusion shows both answers.
            if (excludedCounts[pExclusion]++ == 0)
                std::cout << "excluded: " << pExclusion->pszReason << "\n    e.g. " << item.Key() << "\n    this     "
                          << item.strResult << "\n    Wine     " << strExpected << "\n";
        } else if (item.strResult == strExpected) {
            ++nPassed;
        } else {
            ++nFailed;
            std::cout << "MISMATCH " << item.Key() << "\n    actual   " << item.strResult << "\n    expected "
                      << strExpected << "\n";
        }
    }
    std::cout << "coercion: " << nPassed << " passed, " << nFailed << " failed, " << nExcluded << " excluded\n";
    return nFailed == 0 && nPassed > 0 ? 0 : 1;
}

}  // namespace

// Without arguments prints the table; with --against FILE compares with it.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--against") == 0)
        return CompareWith(argv[2]);
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " [--against REFERENCE]\n";
        return 2;
    }
    for (const CCase& item : RunTable())
        std::cout << item.Key() << "\t" << item.strResult << "\n";
    return 0;
}
