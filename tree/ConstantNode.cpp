#include "tree/ConstantNode.h"

#include <cstddef>

namespace {

// Rewrites the conversion's exponent form ("1E+20", "1.5E-07", "-2.5E+30")
// as plain decimal digits, because a number in a formula cannot carry an
// exponent. Any other text comes back unchanged.
CString ExpandExponent(const CString& strText)
{
    const std::size_t nE = strText.find_first_of("Ee");
    if (nE == CString::npos)
        return strText;

    std::size_t nPos = 0;
    const bool bNegative = !strText.empty() && strText[0] == '-';
    if (bNegative)
        ++nPos;
    CString strDigits;
    std::ptrdiff_t nIntegerDigits = -1;  // digits before the point, -1 while none seen
    for (; nPos < nE; ++nPos) {
        const char ch = strText[nPos];
        if (ch >= '0' && ch <= '9')
            strDigits += ch;
        else if (ch == '.' && nIntegerDigits < 0)
            nIntegerDigits = static_cast<std::ptrdiff_t>(strDigits.size());
        else
            return strText;
    }
    if (strDigits.empty())
        return strText;
    if (nIntegerDigits < 0)
        nIntegerDigits = static_cast<std::ptrdiff_t>(strDigits.size());

    nPos = nE + 1;
    bool bNegativeExponent = false;
    if (nPos < strText.size() && (strText[nPos] == '+' || strText[nPos] == '-')) {
        bNegativeExponent = strText[nPos] == '-';
        ++nPos;
    }
    if (nPos >= strText.size())
        return strText;
    std::ptrdiff_t nExponent = 0;
    for (; nPos < strText.size(); ++nPos) {
        const char ch = strText[nPos];
        if (ch < '0' || ch > '9' || nExponent > 100000)
            return strText;
        nExponent = nExponent * 10 + (ch - '0');
    }

    // The point moves by the exponent; digits missing on either side are zeros.
    const std::ptrdiff_t nPoint = nIntegerDigits + (bNegativeExponent ? -nExponent : nExponent);
    const std::ptrdiff_t nDigits = static_cast<std::ptrdiff_t>(strDigits.size());
    CString strInteger;
    CString strFraction;
    if (nPoint <= 0) {
        strFraction = CString(static_cast<std::size_t>(-nPoint), '0') + strDigits;
    } else if (nPoint >= nDigits) {
        strInteger = strDigits + CString(static_cast<std::size_t>(nPoint - nDigits), '0');
    } else {
        strInteger = strDigits.substr(0, static_cast<std::size_t>(nPoint));
        strFraction = strDigits.substr(static_cast<std::size_t>(nPoint));
    }
    while (!strFraction.empty() && strFraction.back() == '0')
        strFraction.pop_back();
    const std::size_t nFirst = strInteger.find_first_not_of('0');
    strInteger = nFirst == CString::npos ? CString("0") : strInteger.substr(nFirst);

    CString strResult = bNegative ? "-" : "";
    strResult += strInteger;
    if (!strFraction.empty())
        strResult += "." + strFraction;
    return strResult;
}

}  // namespace

CConstantNode::CConstantNode(const CValue& value) : CExprNode(NODE_CONSTANT), m_value(value) {}

std::unique_ptr<CExprNode> CConstantNode::CopyNode() const
{
    return std::make_unique<CConstantNode>(m_value);
}

CValue CConstantNode::Evaluate(int) const
{
    return m_value;
}

EReference CConstantNode::FindReference(std::string_view) const
{
    return REF_NONE;
}

// Converts a copy, so the held value keeps its type; a value without a text
// form renders as the empty text. A text value is rendered as it is.
CString CConstantNode::GetText() const
{
    CValue copy(m_value);
    const BSTR bstrText = copy.GetString();
    if (!bstrText)
        return CString();
    CString strText = BstrToText(bstrText);
    return m_value.GetType() == VT_BSTR ? strText : ExpandExponent(strText);
}
