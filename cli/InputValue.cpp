/*
 * Turns typed text into a value. The text is trimmed, and anything after its last colon names the
 * number type. Text whose part before that colon is not a plain decimal number becomes a formula,
 * kept as a string variant. A number without a suffix becomes a double, or a 32-bit integer when
 * integers are preferred and the number is whole and fits. A bad suffix or an out-of-range number
 * leaves a problem text in place of a value.
 */
#include "cli/InputValue.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/AsciiCase.h"

namespace {

std::string_view Trim(std::string_view strText)
{
    const std::size_t nFirst = strText.find_first_not_of(" \t\r\n");
    // An all-blank text gives an empty view, which the constructor reports as "no value".
    if (nFirst == std::string_view::npos)
        return std::string_view();
    const std::size_t nLast = strText.find_last_not_of(" \t\r\n");
    return strText.substr(nFirst, nLast - nFirst + 1);
}

// True when strText is a whole decimal number (digits, point, exponent and
// signs only, so that words such as inf stay names); dValue receives it.
bool ParseNumber(std::string_view strText, double& dValue)
{
    if (strText.empty() || strText.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return false;
    // from_chars takes no leading '+', so "+2.5" is read as "2.5".
    if (strText.front() == '+')
        strText.remove_prefix(1);
    const char* pEnd = strText.data() + strText.size();
    const auto [pStop, error] = std::from_chars(strText.data(), pEnd, dValue);
    // The whole text must be consumed: "1-2" stops after "1", so it is a formula.
    return error == std::errc() && pStop == pEnd;
}

bool IsWholeIn(double dValue, double dMin, double dMax)
{
    return std::floor(dValue) == dValue && dValue >= dMin && dValue <= dMax;
}

}  // namespace

CInputValue::CInputValue(std::string_view strText, bool bPreferIntegers) : m_strText(Trim(strText))
{
    std::string_view strNumber = m_strText;
    std::string_view strType;
    // The last colon separates the type, so "7:i4" gives the number "7" and the type "i4".
    const std::size_t nColon = strNumber.rfind(':');
    if (nColon != std::string_view::npos) {
        strType = Trim(strNumber.substr(nColon + 1));
        strNumber = Trim(strNumber.substr(0, nColon));
    }
    if (m_strText.empty()) {
        m_strProblem = "no value";
        return;
    }
    double dValue = 0;
    if (!ParseNumber(strNumber, dValue)) {
        m_bFormula = true;
        // The formula keeps the whole trimmed text, including anything after a colon.
        m_value = CAutoVariant::FromText(m_strText);
        return;
    }
    constexpr double I2_MIN = std::numeric_limits<std::int16_t>::min();
    constexpr double I2_MAX = std::numeric_limits<std::int16_t>::max();
    if (nColon == std::string_view::npos) {
        // With integers preferred, "3" becomes int32 3 while "3.5" stays a double.
        if (bPreferIntegers && IsWholeInt32(dValue))
            m_value = CAutoVariant::FromInt32(static_cast<std::int32_t>(dValue));
        else
            m_value = CAutoVariant::FromDouble(dValue);
    } else if (SameText(strType, "r8")) {
        m_value = CAutoVariant::FromDouble(dValue);
    } else if (SameText(strType, "i4")) {
        if (IsWholeInt32(dValue))
            m_value = CAutoVariant::FromInt32(static_cast<std::int32_t>(dValue));
        else
            m_strProblem = std::string(strNumber) + " is not a 32-bit integer";
    } else if (SameText(strType, "i2")) {
        // The range is checked before the cast, so the cast never overflows; for example, 40000 is
        // refused.
        if (IsWholeIn(dValue, I2_MIN, I2_MAX))
            m_value = CAutoVariant::FromInt16(static_cast<std::int16_t>(dValue));
        else
            m_strProblem = std::string(strNumber) + " is not a 16-bit integer";
    } else {
        // Any other suffix lands here, including an empty one as in "7:".
        m_strProblem = "unknown number type '" + std::string(strType) + "' (use i2, i4 or r8)";
    }
}

bool CInputValue::IsWholeInt32(double dValue)
{
    return IsWholeIn(dValue, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
