// Coercion of VARIANTs by the OLE Automation rules of the en-US locale.
//
// A conversion runs in three steps. The source is read through its reference
// (VT_BYREF) into a view that owns nothing, and an object (VT_DISPATCH) is
// replaced by its value property. The view is converted into a fresh VARIANT
// by one function per target: 16- and 32-bit integers, doubles, text. Only
// when that succeeded is the destination cleared and given the result, so a
// failure leaves the destination as it was, and the source may be the
// destination itself.
//
// Exact sources stay exact where integers are made. Currencies, DECIMALs and
// texts become a decimal digit string with a power of ten (CExactNumber), and
// integers are rounded from the digits, half to even; doubles become integers
// by the same rounding. Doubles are made the way OLE Automation makes them,
// not always the nearest double: a text's digits are gathered in a double and
// scaled by steps of 10^10, a DECIMAL's 96-bit integer is divided by a power
// of ten built by repeated multiplication.
//
// Numbers become text with 15 significant digits (7 for VT_R4) in the
// shortest form that "%G" prints, which is where "1E+20" and "1.5E-07" come
// from; dates become "M/D/YYYY h:mm:ss AM" with the part that is zero left out.
//
// Texts are read as numbers with the parts the standard number parse accepts:
// white space, a sign (leading, or trailing when none leads), parentheses for
// a negative number, the currency sign '$', thousands separators ',' after the
// first digit, one decimal point, an exponent, and the "&H" and "&O" forms,
// which spell a bit pattern of 16 or 32 bits; signs and parentheses around
// them are accepted and change nothing, a currency sign is refused. An
// unsigned integer of the target's width keeps its bits as well (VT_UI2
// 65535 is VT_I2 -1); any other integer must fit the target's range.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "platform/VarType.h"

namespace {

// ±digits × 10^exponent; the digits carry no leading or trailing zeros, so
// zero is the empty digit string.
struct CExactNumber {
    bool bNegative = false;
    std::string strDigits;
    std::int64_t nExponent = 0;
};

CExactNumber MakeExact(bool bNegative, std::string strDigits, std::int64_t nExponent)
{
    const std::size_t nFirst = strDigits.find_first_not_of('0');
    if (nFirst == std::string::npos)
        return CExactNumber{};
    const std::size_t nLast = strDigits.find_last_not_of('0');
    nExponent += static_cast<std::int64_t>(strDigits.size() - 1 - nLast);
    return CExactNumber{bNegative, strDigits.substr(nFirst, nLast + 1 - nFirst), nExponent};
}

CExactNumber ExactFromUnsigned(bool bNegative, std::uint64_t nMagnitude, std::int64_t nExponent)
{
    return MakeExact(bNegative, std::to_string(nMagnitude), nExponent);
}

CExactNumber ExactFromCurrency(const CY& cy)
{
    const bool bNegative = cy.int64 < 0;
    const std::uint64_t nMagnitude = bNegative ? 0 - static_cast<std::uint64_t>(cy.int64) : static_cast<std::uint64_t>(cy.int64);
    return ExactFromUnsigned(bNegative, nMagnitude, -4);
}

CExactNumber ExactFromDecimal(const DECIMAL& dec)
{
    std::uint32_t parts[3] = {dec.Hi32, dec.Mid32, dec.Lo32};
    std::string strReversed;
    while (parts[0] != 0 || parts[1] != 0 || parts[2] != 0) {
        std::uint64_t nRemainder = 0;
        for (std::uint32_t& part : parts) {
            const std::uint64_t nCurrent = (nRemainder << 32) | part;
            part = static_cast<std::uint32_t>(nCurrent / 10);
            nRemainder = nCurrent % 10;
        }
        strReversed.push_back(static_cast<char>('0' + nRemainder));
    }
    return MakeExact((dec.sign & DECIMAL_NEG) != 0, std::string(strReversed.rbegin(), strReversed.rend()), -dec.scale);
}

// The integer nearest to the number, ties to even; DISP_E_OVERFLOW beyond 64 bits.
HRESULT RoundExact(const CExactNumber& number, std::int64_t& nValue)
{
    const auto nLength = static_cast<std::int64_t>(number.strDigits.size());
    const std::int64_t nIntegerDigits = nLength + number.nExponent;
    if (nIntegerDigits > 19)
        return DISP_E_OVERFLOW;
    std::uint64_t nMagnitude = 0;
    for (std::int64_t i = 0; i < nIntegerDigits; ++i) {
        const int nDigit = i < nLength ? number.strDigits[static_cast<std::size_t>(i)] - '0' : 0;
        if (__builtin_mul_overflow(nMagnitude, 10u, &nMagnitude) || __builtin_add_overflow(nMagnitude, nDigit, &nMagnitude))
            return DISP_E_OVERFLOW;
    }
    // The first dropped digit decides and the others, which end non-zero, break a
    // tie; a number below 0.1 in magnitude has no such digit and rounds to 0.
    if (nIntegerDigits >= 0 && nIntegerDigits < nLength) {
        const int nDigit = number.strDigits[static_cast<std::size_t>(nIntegerDigits)] - '0';
        const bool bMoreDigits = nIntegerDigits + 1 < nLength;
        if (nDigit > 5 || (nDigit == 5 && (bMoreDigits || (nMagnitude & 1) != 0)))
            ++nMagnitude;
    }
    const std::uint64_t nLimit = number.bNegative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (nMagnitude > nLimit)
        return DISP_E_OVERFLOW;
    nValue = number.bNegative ? static_cast<std::int64_t>(0 - nMagnitude) : static_cast<std::int64_t>(nMagnitude);
    return S_OK;
}

// The number as OLE Automation reads a text into a double: the digits are
// gathered in a double, then multiplied or divided by 10^10 while ten or more
// powers of ten remain, and by the rest at once. DISP_E_OVERFLOW when the
// result is infinite.
HRESULT ExactToDouble(const CExactNumber& number, double& dValue)
{
    static constexpr double POWERS[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    double dResult = 0.0;
    for (char cDigit : number.strDigits)
        dResult = dResult * 10.0 + (cDigit - '0');
    std::int64_t nExponent = number.nExponent;
    // Once the value is 0 or infinite, further steps change nothing.
    for (; nExponent >= 10 && !std::isinf(dResult); nExponent -= 10)
        dResult *= 1e10;
    for (; nExponent <= -10 && dResult != 0.0; nExponent += 10)
        dResult /= 1e10;
    if (nExponent > 0 && nExponent < 10)
        dResult *= POWERS[nExponent];
    else if (nExponent < 0 && nExponent > -10)
        dResult /= POWERS[-nExponent];
    if (std::isinf(dResult))
        return DISP_E_OVERFLOW;
    dValue = number.bNegative ? -dResult : dResult;
    return S_OK;
}

// The DECIMAL as OLE Automation reads it into a double: the high 32 bits and
// the low 64 bits are each divided by 10^scale, a power of ten built by
// repeated multiplication, and added. A negative zero gives +0.
double DecimalToDouble(const DECIMAL& dec)
{
    double dDivisor = 1.0;
    for (BYTE i = 0; i < dec.scale; ++i)
        dDivisor *= 10.0;
    const double dHigh = static_cast<double>(dec.Hi32) * 18446744073709551616.0;
    const double dMagnitude = dHigh / dDivisor + static_cast<double>(dec.Lo64) / dDivisor;
    return (dec.sign & DECIMAL_NEG) != 0 ? 0.0 - dMagnitude : dMagnitude;
}

std::string ExactToText(const CExactNumber& number)
{
    if (number.strDigits.empty())
        return "0";
    std::string strText = number.bNegative ? "-" : "";
    const auto nLength = static_cast<std::int64_t>(number.strDigits.size());
    const std::int64_t nIntegerDigits = nLength + number.nExponent;
    if (number.nExponent >= 0) {
        strText += number.strDigits;
        strText.append(static_cast<std::size_t>(number.nExponent), '0');
    } else if (nIntegerDigits > 0) {
        strText += number.strDigits.substr(0, static_cast<std::size_t>(nIntegerDigits));
        strText += '.';
        strText += number.strDigits.substr(static_cast<std::size_t>(nIntegerDigits));
    } else {
        strText += "0.";
        strText.append(static_cast<std::size_t>(-nIntegerDigits), '0');
        strText += number.strDigits;
    }
    return strText;
}

// ---- Reading text -------------------------------------------------------

// A text that spells a number: an exact decimal, or the bit pattern of "&H"/"&O".
struct CParsedText {
    bool bPattern = false;
    bool bPatternTooWide = false;
    std::uint32_t nPattern = 0;
    CExactNumber number;
};

class CTextReader {
public:
    explicit CTextReader(std::u16string_view text) : m_text(text) {}

    // text := white* lead* (decimal | radix) trail* white*
    // A radix takes no '$', and its value is its bit pattern whatever sign
    // stands beside it.
    bool Read(CParsedText& parsed)
    {
        bool bPlus = false, bMinus = false, bParen = false, bCurrency = false;
        // lead := '+' | '-' | '(' | '$', each at most once, white space between
        for (;; ++m_nPos) {
            const char16_t c = Peek();
            if (IsWhite(c)) continue;
            if (c == u'+' && !bPlus) bPlus = true;
            else if (c == u'-' && !bMinus) bMinus = true;
            else if (c == u'(' && !bParen) bParen = true;
            else if (c == u'$' && !bCurrency) bCurrency = true;
            else break;
        }
        if (Peek() == u'&') {
            if (bCurrency || !ReadRadix(parsed))
                return false;
        } else if (!ReadDecimal(parsed.number)) {
            return false;
        }
        // trail := '+' | '-' (when no sign led) | ')' (closing a leading '(') | '$'
        bool bClosed = false, bTrailingSign = false;
        for (;; ++m_nPos) {
            const char16_t c = Peek();
            if (IsWhite(c)) continue;
            if ((c == u'+' || c == u'-') && !bPlus && !bMinus && !bTrailingSign) {
                bTrailingSign = true;
                bMinus = c == u'-';
            } else if (c == u')' && bParen && !bClosed) bClosed = true;
            else if (c == u'$' && !bCurrency && !parsed.bPattern) bCurrency = true;
            else break;
        }
        if (!AtEnd() || bParen != bClosed)
            return false;
        parsed.number.bNegative = bMinus || bParen;
        return true;
    }

private:
    static bool IsWhite(char16_t c)
    {
        return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00A0';
    }
    static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    char16_t Peek() const { return m_nPos < m_text.size() ? m_text[m_nPos] : u'\0'; }
    bool AtEnd()
    {
        SkipWhite();
        return m_nPos >= m_text.size();
    }
    void SkipWhite()
    {
        while (m_nPos < m_text.size() && IsWhite(m_text[m_nPos]))
            ++m_nPos;
    }

    // radix := '&' ('H' | 'h') hexdigit+ | '&' ('O' | 'o') octdigit+
    bool ReadRadix(CParsedText& parsed)
    {
        ++m_nPos;
        const char16_t cBase = Peek();
        unsigned nShift = 0;
        if (cBase == u'H' || cBase == u'h') nShift = 4;
        else if (cBase == u'O' || cBase == u'o') nShift = 3;
        else return false;
        ++m_nPos;
        std::uint64_t nValue = 0;
        std::size_t nDigits = 0;
        for (;; ++m_nPos, ++nDigits) {
            const char16_t c = Peek();
            unsigned nDigit = 0;
            if (IsDigit(c)) nDigit = c - u'0';
            else if (c >= u'a' && c <= u'f') nDigit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F') nDigit = c - u'A' + 10;
            else break;
            if (nDigit >= (1u << nShift))
                return false;
            nValue = (nValue << nShift) | nDigit;
            if (nValue > 0xFFFFFFFFu) {
                parsed.bPatternTooWide = true;
                nValue &= 0xFFFFFFFFu;
            }
        }
        parsed.bPattern = true;
        parsed.nPattern = static_cast<std::uint32_t>(nValue);
        return nDigits > 0;
    }

    // decimal := digit (digit | ',')* ('.' digit*)? exponent? | '.' digit+ exponent?
    // exponent := ('e' | 'E') ('+' | '-')? digit+
    bool ReadDecimal(CExactNumber& number)
    {
        std::string strDigits;
        std::int64_t nFraction = 0;
        if (IsDigit(Peek())) {
            for (; IsDigit(Peek()) || Peek() == u','; ++m_nPos) {
                if (Peek() != u',')
                    strDigits.push_back(static_cast<char>(Peek()));
            }
        }
        if (Peek() == u'.') {
            for (++m_nPos; IsDigit(Peek()); ++m_nPos, ++nFraction)
                strDigits.push_back(static_cast<char>(Peek()));
        }
        if (strDigits.empty())
            return false;
        std::int64_t nExponent = 0;
        if (Peek() == u'e' || Peek() == u'E') {
            ++m_nPos;
            bool bNegative = false;
            if (Peek() == u'+' || Peek() == u'-') {
                bNegative = Peek() == u'-';
                ++m_nPos;
            }
            if (!IsDigit(Peek()))
                return false;
            // Saturates far beyond any double, so that huge exponents stay huge.
            for (; IsDigit(Peek()); ++m_nPos)
                nExponent = std::min<std::int64_t>(nExponent * 10 + (Peek() - u'0'), 100000000);
            if (bNegative)
                nExponent = -nExponent;
        }
        number = MakeExact(false, std::move(strDigits), nExponent - nFraction);
        return true;
    }

    std::u16string_view m_text;
    std::size_t m_nPos = 0;
};

// Reads the text up to its first NUL, as the string functions of the platform see it.
HRESULT ParseText(BSTR bstr, CParsedText& parsed)
{
    std::u16string_view text(bstr != nullptr ? bstr : u"", SysStringLen(bstr));
    text = text.substr(0, text.find(u'\0'));
    CTextReader reader(text);
    return reader.Read(parsed) ? S_OK : DISP_E_TYPEMISMATCH;
}

// ---- To integers ----------------------------------------------------------

struct CIntegerTarget {
    std::int64_t nMin;
    std::int64_t nMax;
    unsigned nBits;
};

constexpr CIntegerTarget TARGET_I2 = {-32768, 32767, 16};
constexpr CIntegerTarget TARGET_I4 = {-2147483647 - 1, 2147483647, 32};

std::int64_t SignExtend(std::uint64_t nPattern, unsigned nBits)
{
    const std::uint64_t nSignBit = std::uint64_t{1} << (nBits - 1);
    return static_cast<std::int64_t>((nPattern ^ nSignBit) - nSignBit);
}

// An unsigned value of the target's own width keeps its bits; any other is a number.
HRESULT FromUnsigned(std::uint64_t nValue, unsigned nBits, const CIntegerTarget& target, std::int64_t& nResult)
{
    if (nBits == target.nBits) {
        nResult = SignExtend(nValue, nBits);
        return S_OK;
    }
    if (nValue > static_cast<std::uint64_t>(target.nMax))
        return DISP_E_OVERFLOW;
    nResult = static_cast<std::int64_t>(nValue);
    return S_OK;
}

// The integer nearest to d, ties to even; NaN and values far out of range overflow.
HRESULT RoundReal(double d, std::int64_t& nResult)
{
    if (!(d > -9.0e18 && d < 9.0e18))
        return DISP_E_OVERFLOW;
    double dFloor = std::floor(d);
    const double dRest = d - dFloor;
    if (dRest > 0.5 || (dRest == 0.5 && std::fmod(dFloor, 2.0) != 0.0))
        dFloor += 1.0;
    nResult = static_cast<std::int64_t>(dFloor);
    return S_OK;
}

HRESULT IntegerOf(const VARIANT& src, const CIntegerTarget& target, std::int64_t& nResult)
{
    switch (src.vt) {
    case VT_EMPTY: nResult = 0; return S_OK;
    case VT_I1: nResult = static_cast<signed char>(src.cVal); return S_OK;
    case VT_UI1: nResult = src.bVal; return S_OK;
    case VT_I2: nResult = src.iVal; return S_OK;
    case VT_BOOL: nResult = src.boolVal; return S_OK;
    case VT_I4: nResult = src.lVal; return S_OK;
    case VT_INT: nResult = src.intVal; return S_OK;
    case VT_I8: nResult = src.llVal; return S_OK;
    case VT_UI2: return FromUnsigned(src.uiVal, 16, target, nResult);
    case VT_UI4: return FromUnsigned(src.ulVal, 32, target, nResult);
    case VT_UINT: return FromUnsigned(src.uintVal, 32, target, nResult);
    case VT_UI8: return FromUnsigned(src.ullVal, 64, target, nResult);
    case VT_R4: return RoundReal(src.fltVal, nResult);
    case VT_R8:
    case VT_DATE: return RoundReal(src.dblVal, nResult);
    case VT_CY: return RoundExact(ExactFromCurrency(src.cyVal), nResult);
    case VT_DECIMAL: return RoundExact(ExactFromDecimal(src.decVal), nResult);
    case VT_BSTR: {
        CParsedText parsed;
        const HRESULT hr = ParseText(src.bstrVal, parsed);
        if (FAILED(hr))
            return hr;
        if (!parsed.bPattern)
            return RoundExact(parsed.number, nResult);
        if (parsed.bPatternTooWide || (parsed.nPattern >> (target.nBits - 1) >> 1) != 0)
            return DISP_E_OVERFLOW;
        nResult = SignExtend(parsed.nPattern, target.nBits);
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToInteger(const VARIANT& src, VARTYPE vt, VARIANT& result)
{
    const CIntegerTarget& target = vt == VT_I2 ? TARGET_I2 : TARGET_I4;
    std::int64_t nValue = 0;
    const HRESULT hr = IntegerOf(src, target, nValue);
    if (FAILED(hr))
        return hr;
    if (nValue < target.nMin || nValue > target.nMax)
        return DISP_E_OVERFLOW;
    result.vt = vt;
    if (vt == VT_I2)
        result.iVal = static_cast<SHORT>(nValue);
    else
        result.lVal = static_cast<LONG>(nValue);
    return S_OK;
}

// ---- To doubles -------------------------------------------------------------

HRESULT DoubleOf(const VARIANT& src, double& dResult)
{
    switch (src.vt) {
    case VT_EMPTY: dResult = 0.0; return S_OK;
    case VT_I1: dResult = static_cast<signed char>(src.cVal); return S_OK;
    case VT_UI1: dResult = src.bVal; return S_OK;
    case VT_I2: dResult = src.iVal; return S_OK;
    case VT_UI2: dResult = src.uiVal; return S_OK;
    case VT_BOOL: dResult = src.boolVal; return S_OK;
    case VT_I4: dResult = src.lVal; return S_OK;
    case VT_INT: dResult = src.intVal; return S_OK;
    case VT_UI4: dResult = src.ulVal; return S_OK;
    case VT_UINT: dResult = src.uintVal; return S_OK;
    case VT_I8: dResult = static_cast<double>(src.llVal); return S_OK;
    case VT_UI8: dResult = static_cast<double>(src.ullVal); return S_OK;
    case VT_R4: dResult = src.fltVal; return S_OK;
    case VT_R8:
    case VT_DATE: dResult = src.dblVal; return S_OK;
    case VT_CY: dResult = static_cast<double>(src.cyVal.int64) / 10000.0; return S_OK;
    case VT_DECIMAL: dResult = DecimalToDouble(src.decVal); return S_OK;
    case VT_BSTR: {
        CParsedText parsed;
        const HRESULT hr = ParseText(src.bstrVal, parsed);
        if (FAILED(hr))
            return hr;
        if (!parsed.bPattern)
            return ExactToDouble(parsed.number, dResult);
        if (parsed.bPatternTooWide)
            return DISP_E_OVERFLOW;
        dResult = static_cast<double>(SignExtend(parsed.nPattern, 32));
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// ---- To text ----------------------------------------------------------------

// The shortest "%.*G" form of d with nDigits significant digits; zero has no sign.
std::string RealToText(double d, int nDigits)
{
    // The C runtime's spelling, in capitals; a negative NaN is its "indefinite".
    if (std::isnan(d))
        return std::signbit(d) ? "-NAN(IND)" : "NAN";
    if (std::isinf(d))
        return d < 0 ? "-INF" : "INF";
    if (d == 0.0)
        return "0";
    char buffer[64];
    const auto [pEnd, ec] = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::general, nDigits);
    std::string strText(buffer, ec == std::errc() ? pEnd : buffer);
    for (char& c : strText) {
        if (c == 'e')
            c = 'E';
    }
    return strText;
}

constexpr double DATE_LIMIT = -657435.0;  // the day before 1/1/100, which is -657434
constexpr double DATE_END = 2958466.0;  // the day after 12/31/9999
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Day 0 is 12/30/1899; the proleptic Gregorian calendar throughout.
void CivilFromDay(std::int64_t nDay, std::int64_t& nYear, unsigned& nMonth, unsigned& nDayOfMonth)
{
    const std::int64_t z = nDay - 25569 + 719468;  // days since 3/1/0000
    const std::int64_t nEra = (z >= 0 ? z : z - 146096) / 146097;
    const auto nDayOfEra = static_cast<unsigned>(z - nEra * 146097);
    const unsigned nYearOfEra = (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const unsigned nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const unsigned nShiftedMonth = (5 * nDayOfYear + 2) / 153;
    nDayOfMonth = nDayOfYear - (153 * nShiftedMonth + 2) / 5 + 1;
    nMonth = nShiftedMonth < 10 ? nShiftedMonth + 3 : nShiftedMonth - 9;
    nYear = static_cast<std::int64_t>(nYearOfEra) + nEra * 400 + (nMonth <= 2 ? 1 : 0);
}

// "M/D/YYYY h:mm:ss AM"; the date is left out when the whole days are 0, the
// time when there is no fraction. The time is rounded to the second.
HRESULT DateToText(DATE date, std::string& strText)
{
    if (!(date > DATE_LIMIT && date < DATE_END))
        return E_INVALIDARG;
    const double dWholeDays = std::trunc(date);
    const double dFraction = std::fabs(date - dWholeDays);
    auto nDay = static_cast<std::int64_t>(dWholeDays);
    std::int64_t nSeconds = std::llround(dFraction * SECONDS_PER_DAY);
    // A negative date counts its time forward from the start of its day too.
    if (nSeconds == SECONDS_PER_DAY) {
        ++nDay;
        nSeconds = 0;
    }
    strText.clear();
    if (dWholeDays != 0.0) {
        std::int64_t nYear = 0;
        unsigned nMonth = 0, nDayOfMonth = 0;
        CivilFromDay(nDay, nYear, nMonth, nDayOfMonth);
        strText = std::to_string(nMonth) + "/" + std::to_string(nDayOfMonth) + "/" + std::to_string(nYear);
    }
    if (dFraction != 0.0 || dWholeDays == 0.0) {
        const std::int64_t nHour = nSeconds / 3600;
        const std::int64_t nMinute = nSeconds / 60 % 60;
        const std::int64_t nSecond = nSeconds % 60;
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%d:%02d:%02d %s", static_cast<int>(nHour % 12 == 0 ? 12 : nHour % 12),
                      static_cast<int>(nMinute), static_cast<int>(nSecond), nHour < 12 ? "AM" : "PM");
        if (!strText.empty())
            strText += ' ';
        strText += buffer;
    }
    return S_OK;
}

HRESULT TextOf(const VARIANT& src, std::string& strText)
{
    switch (src.vt) {
    case VT_EMPTY: strText.clear(); return S_OK;
    case VT_I1: strText = std::to_string(static_cast<signed char>(src.cVal)); return S_OK;
    case VT_UI1: strText = std::to_string(src.bVal); return S_OK;
    case VT_I2: strText = std::to_string(src.iVal); return S_OK;
    case VT_UI2: strText = std::to_string(src.uiVal); return S_OK;
    case VT_BOOL: strText = std::to_string(src.boolVal); return S_OK;
    case VT_I4: strText = std::to_string(src.lVal); return S_OK;
    case VT_INT: strText = std::to_string(src.intVal); return S_OK;
    case VT_UI4: strText = std::to_string(src.ulVal); return S_OK;
    case VT_UINT: strText = std::to_string(src.uintVal); return S_OK;
    case VT_I8: strText = std::to_string(src.llVal); return S_OK;
    case VT_UI8: strText = std::to_string(src.ullVal); return S_OK;
    case VT_R4: strText = RealToText(src.fltVal, 7); return S_OK;
    case VT_R8: strText = RealToText(src.dblVal, 15); return S_OK;
    case VT_CY: strText = ExactToText(ExactFromCurrency(src.cyVal)); return S_OK;
    case VT_DECIMAL: strText = ExactToText(ExactFromDecimal(src.decVal)); return S_OK;
    case VT_DATE: return DateToText(src.date, strText);
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToText(const VARIANT& src, VARIANT& result)
{
    std::string strText;
    const HRESULT hr = TextOf(src, strText);
    if (FAILED(hr))
        return hr;
    // The texts are ASCII, so each byte is one UTF-16 character.
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(strText.size()));
    if (bstr == nullptr)
        return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < strText.size(); ++i)
        bstr[i] = static_cast<OLECHAR>(static_cast<unsigned char>(strText[i]));
    result.vt = VT_BSTR;
    result.bstrVal = bstr;
    return S_OK;
}

// ---- Sources ------------------------------------------------------------------

// A VARIANT that shows the value behind src's reference; it owns nothing.
HRESULT ReadThrough(const VARIANT& src, VARIANT& view)
{
    if (!(src.vt & VT_BYREF)) {
        view = src;
        return S_OK;
    }
    if (src.byref == nullptr)
        return DISP_E_TYPEMISMATCH;
    const auto vtBase = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    VariantInit(&view);
    if (vtBase & VT_ARRAY) {
        view.parray = *src.pparray;
    } else if (vtBase == VT_VARIANT) {
        const VARIANT& inner = *src.pvarVal;
        // One level of VARIANT reference is read through, not a chain of them.
        if (inner.vt == (VT_BYREF | VT_VARIANT))
            return E_INVALIDARG;
        if (!IsValidVarType(inner.vt))
            return DISP_E_BADVARTYPE;
        return ReadThrough(inner, view);
    } else if (vtBase == VT_DECIMAL) {
        view.decVal = *src.pdecVal;
    } else {
        std::memcpy(&view.llVal, src.byref, VarTypeSize(vtBase));
    }
    view.vt = vtBase;
    return S_OK;
}

// True for the scalar types the published function converts to and this one does not.
bool IsOtherScalarTarget(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_R4: case VT_CY: case VT_DATE: case VT_BOOL:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Converts a valid src to vt into result, which starts empty and is left
// empty on failure.
HRESULT Coerce(const VARIANT& src, USHORT wFlags, VARTYPE vt, VARIANT& result)
{
    if (vt & VT_BYREF)
        return DISP_E_TYPEMISMATCH;
    if (src.vt == vt)
        return VariantCopy(&result, &src);
    VARIANT view;
    const HRESULT hrRead = ReadThrough(src, view);
    if (FAILED(hrRead))
        return hrRead;
    if (view.vt == vt)
        return VariantCopy(&result, &view);
    if (view.vt == VT_DISPATCH) {
        // An object converts through its value property, which is not asked again.
        if ((wFlags & VARIANT_NOVALUEPROP) || view.pdispVal == nullptr)
            return DISP_E_TYPEMISMATCH;
        VARIANT value;
        VariantInit(&value);
        DISPPARAMS noArguments = {nullptr, nullptr, 0, 0};
        HRESULT hr = view.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                           &noArguments, &value, nullptr, nullptr);
        if (SUCCEEDED(hr))
            hr = VariantChangeType(&result, &value, static_cast<USHORT>(wFlags | VARIANT_NOVALUEPROP), vt);
        else
            hr = DISP_E_TYPEMISMATCH;
        VariantClear(&value);
        return hr;
    }
    if (view.vt & VT_ARRAY)
        return DISP_E_TYPEMISMATCH;
    switch (vt) {
    case VT_I2:
    case VT_I4: return ToInteger(view, vt, result);
    case VT_R8: {
        double dValue = 0.0;
        const HRESULT hr = DoubleOf(view, dValue);
        if (SUCCEEDED(hr)) {
            result.vt = VT_R8;
            result.dblVal = dValue;
        }
        return hr;
    }
    case VT_BSTR: return ToText(view, result);
    default: return IsOtherScalarTarget(vt) ? E_NOTIMPL : DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    if (!IsValidVarType(pvarSrc->vt) || !IsValidVarType(vt))
        return DISP_E_BADVARTYPE;
    // In place, a value of the target type is already the result; only a null
    // string is made an empty one, as a copy would make it.
    if (pvargDest == pvarSrc && pvarSrc->vt == vt && !(vt == VT_BSTR && pvarSrc->bstrVal == nullptr))
        return S_OK;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Coerce(*pvarSrc, wFlags, vt, result);
    if (FAILED(hr))
        return hr;
    const HRESULT hrClear = VariantClear(pvargDest);
    if (FAILED(hrClear)) {
        VariantClear(&result);
        return hrClear;
    }
    *pvargDest = result;
    return S_OK;
}
