// Token kinds, number values and cell ranges.
//
// The catalogue is asked first, so a builtin word in any letter case is never
// a name. A number token is digits and points only; its value is the longest
// leading decimal number, read without regard to the locale. A name starts
// with an ASCII letter and holds no delimiter. A range is two names around the
// first colon whose trailing row numbers rise strictly and whose prefixes
// agree without regard to case; rows that do not fit a signed 32-bit integer
// make the token no range.
#include "compiler/TokenClassifier.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "builtins/BuiltinCatalogue.h"

namespace {

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

constexpr std::array<bool, 256> MakeNameDelimiterTable()
{
    std::array<bool, 256> table{};
    for (const char c : NAME_DELIMITERS)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

// Whether a byte is one of NAME_DELIMITERS: every name of every formula is
// checked byte by byte.
constexpr std::array<bool, 256> NAME_DELIMITER_TABLE = MakeNameDelimiterTable();

}  // namespace

ETokenKind CTokenClassifier::ClassifyToken(std::string_view strToken, std::int32_t nNameSets)
{
    if (g_catalogue.FindByName(strToken, nNameSets))
        return TOKEN_BUILTIN;
    return ClassifyLiteral(strToken);
}

ETokenKind CTokenClassifier::ClassifyRange(std::string_view strToken)
{
    CString strPrefix;
    std::int32_t nFirst = 0;
    std::int32_t nLast = 0;
    if (ParseRange(strToken, strPrefix, nFirst, nLast))
        return TOKEN_RANGE;
    return TOKEN_OTHER;
}

bool CTokenClassifier::IsNumber(std::string_view strToken)
{
    for (const char ch : strToken) {
        if (!IsDigit(ch) && ch != '.')
            return false;
    }
    return true;
}

// 0 when the token does not start with a number; infinity when the digits
// exceed a double, 0 when they are too small for one.
double CTokenClassifier::NumberValue(std::string_view strToken)
{
    double dValue = 0.0;
    const char* pBegin = strToken.data();
    const char* pEnd = pBegin + strToken.size();
    const std::from_chars_result result =
        std::from_chars(pBegin, pEnd, dValue, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range with a non-zero digit before the point is an overflow.
        const char* p = pBegin;
        if (p != pEnd && *p == '-')
            ++p;
        bool bOverflow = false;
        for (; p != pEnd && IsDigit(*p); ++p)
            bOverflow = bOverflow || *p != '0';
        if (!bOverflow)
            return 0.0;
        const double dInfinity = std::numeric_limits<double>::infinity();
        return pBegin != pEnd && *pBegin == '-' ? -dInfinity : dInfinity;
    }
    return result.ec == std::errc() ? dValue : 0.0;
}

bool CTokenClassifier::IsName(std::string_view strToken)
{
    if (strToken.empty() || !IsLetter(strToken.front()))
        return false;
    for (const char ch : strToken) {
        if (NAME_DELIMITER_TABLE[static_cast<unsigned char>(ch)])
            return false;
    }
    return !HasControlCharacter(strToken);
}

// left ':' right, both names, prefix(left) == prefix(right) ignoring case,
// 0 < row(left) < row(right).
bool CTokenClassifier::ParseRange(std::string_view strToken, CString& strPrefix,
                                  std::int32_t& nFirst, std::int32_t& nLast)
{
    strPrefix.clear();
    nFirst = 0;
    nLast = 0;

    const std::size_t nColon = strToken.find(':');
    if (nColon == std::string_view::npos)
        return false;
    const std::string_view strLeft = strToken.substr(0, nColon);
    const std::string_view strRight = strToken.substr(nColon + 1);
    if (!IsName(strLeft) || !IsName(strRight))
        return false;

    CString strLeftPrefix;
    CString strRightPrefix;
    const std::int64_t nLeftRow = SplitTrailingNumber(strLeft, strLeftPrefix);
    const std::int64_t nRightRow = SplitTrailingNumber(strRight, strRightPrefix);
    if (nLeftRow <= 0 || nRightRow <= 0 || nLeftRow >= nRightRow ||
        !SameText(strLeftPrefix, strRightPrefix))
        return false;

    strPrefix = std::move(strLeftPrefix);
    nFirst = static_cast<std::int32_t>(nLeftRow);
    nLast = static_cast<std::int32_t>(nRightRow);
    return true;
}

std::int64_t CTokenClassifier::SplitTrailingNumber(std::string_view strName, CString& strPrefix)
{
    std::size_t nStart = strName.size();
    while (nStart > 1 && IsDigit(strName[nStart - 1]))
        --nStart;
    strPrefix.assign(strName.substr(0, nStart));

    constexpr std::int64_t nMaxRow = std::numeric_limits<std::int32_t>::max();
    std::int64_t nNumber = 0;
    for (std::size_t i = nStart; i < strName.size(); ++i) {
        nNumber = nNumber * 10 + (strName[i] - '0');
        if (nNumber > nMaxRow)
            return -1;
    }
    return nNumber;
}
