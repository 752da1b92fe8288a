/*
 * Formats engine values, held as VARIANTs, as text or as JSON, and writes every result, listing,
 * error and prompt to standard output or standard error, with m_bJson choosing the form. Each
 * public method builds a whole line as one string and passes it to WriteLine or Write. Those write
 * and flush the line at once, and keep the errno of the first failed write to standard output in
 * m_nWriteError for WriteFailed and WriteProblem. FormatValue and FormatJson choose by the VARIANT
 * type: doubles go through FormatDouble, one-dimensional arrays of VARIANTs go element by element
 * through FormatArray, and other scalars go through the automation library's text conversion.
 */
#include "cli/Output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "builtins/BuiltinIds.h"
#include "platform/AutoVariant.h"
#include "platform/Utf16.h"

namespace {

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written "0.3" in display form, but
// 0.30000000000000004 in exact form.
constexpr int DISPLAY_DIGITS = 15;

std::string FormatDouble(double dValue, DOUBLE_FORM nForm)
{
    // NaN and the infinities are handled before std::to_chars, so every NaN reads "nan" whatever
    // its sign bit.
    if (std::isnan(dValue))
        return "nan";
    if (std::isinf(dValue))
        return dValue < 0 ? "-inf" : "inf";
    char szBuffer[64];
    std::to_chars_result result{};
    if (nForm == DOUBLE_EXACT) {
        result = std::to_chars(szBuffer, szBuffer + sizeof szBuffer, dValue);
    } else {
        // -0.0 compares equal to 0, so the assignment stores positive zero, and the display never
        // shows "-0". Exact form keeps the sign, so the text reads back as the same double.
        if (dValue == 0)
            dValue = 0;  // no "-0"
        result = std::to_chars(szBuffer, szBuffer + sizeof szBuffer, dValue, std::chars_format::general, DISPLAY_DIGITS);
    }
    // If the conversion reports an error, the result is written as "nan".
    return result.ec == std::errc() ? std::string(szBuffer, result.ptr) : std::string("nan");
}

// The elements of a one-dimensional array of VARIANTs, each formatted by
// format and parted by pszSeparator, between brackets; false for any other
// kind of array.
template <class TFormat>
bool FormatArray(const VARIANT& value, const TFormat& format, const char* pszSeparator, std::string& strOut)
{
    SAFEARRAY* pArray = value.parray;
    // Only a one-dimensional array whose elements are VARIANTs is formatted. For any other array
    // the function returns false, and the callers write "array" or null.
    if (value.vt != (VT_ARRAY | VT_VARIANT) || pArray == nullptr || SafeArrayGetDim(pArray) != 1)
        return false;
    LONG nLower = 0;
    LONG nUpper = -1;
    void* pData = nullptr;
    if (FAILED(SafeArrayGetLBound(pArray, 1, &nLower)) || FAILED(SafeArrayGetUBound(pArray, 1, &nUpper)) ||
        FAILED(SafeArrayAccessData(pArray, &pData)))
        return false;
    const auto* pElements = static_cast<const VARIANT*>(pData);
    std::string strList(1, '[');
    // The data pointer starts at the lower bound, so bounds 1..3 read elements 0..2. An empty
    // array has an upper bound one below its lower bound, so the loop does not run and the result
    // is "[]".
    for (LONG i = 0; i <= nUpper - nLower; ++i) {
        if (i > 0)
            strList += pszSeparator;
        strList += format(pElements[i]);
    }
    strList += ']';
    // This releases the lock that SafeArrayAccessData took; strOut is set only after the whole
    // list has been built.
    SafeArrayUnaccessData(pArray);
    strOut = std::move(strList);
    return true;
}

// Any other scalar as the automation library writes it as text.
std::string FormatOther(const VARIANT& value)
{
    CAutoVariant text;
    // Windows declares the source without const; it is only read.
    if (FAILED(VariantChangeType(text.Receive(), const_cast<VARIANT*>(&value), 0, VT_BSTR)))
        return "?";
    return text.Text();
}

std::string SyntaxName(std::int32_t nSyntaxClass)
{
    switch (nSyntaxClass) {
    case SYNTAX_INFIX:
        return "infix";
    case SYNTAX_FUNCTION:
        return "function";
    case SYNTAX_OPENING:
        return "opening";
    case SYNTAX_CLOSING:
        return "closing";
    case SYNTAX_BARE:
        return "bare";
    // A syntax class with no name is written as its number.
    default:
        return std::to_string(nSyntaxClass);
    }
}

}  // namespace

std::string COutput::FormatValue(const VARIANT& value, DOUBLE_FORM nForm)
{
    switch (value.vt) {
    case VT_EMPTY:
        return "empty";
    case VT_NULL:
        return "null";
    case VT_I2:
        return std::to_string(value.iVal);
    case VT_I4:
        return std::to_string(value.lVal);
    case VT_R8:
        return FormatDouble(value.dblVal, nForm);
    case VT_BOOL:
        // Any nonzero value is true, which covers VARIANT_TRUE, stored as -1.
        return value.boolVal != 0 ? "true" : "false";
    case VT_BSTR:
        // A null BSTR is formatted as an empty string. SysStringLen gives the length in UTF-16
        // units.
        return Utf16ToUtf8Replacing(value.bstrVal, value.bstrVal == nullptr ? 0 : SysStringLen(value.bstrVal));
    default:
        break;
    }
    std::string strArray;
    // Array elements are formatted with the same nForm, recursively, so a nested array reads "[1,
    // [2, 3]]". An array of any other layout reads "array".
    if ((value.vt & VT_ARRAY) != 0)
        return FormatArray(value, [nForm](const VARIANT& element) { return FormatValue(element, nForm); }, ", ",
                           strArray)
                   ? strArray
                   : std::string("array");
    return FormatOther(value);
}

std::string COutput::FormatJson(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return "null";
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
        // Integers and booleans already read as valid JSON in FormatValue's text.
        return FormatValue(value);
    case VT_R8:
        // JSON has no literal for numbers that are not finite, so these become the strings "inf",
        // "-inf" or "nan"; finite doubles use the exact form.
        return std::isfinite(value.dblVal) ? FormatDouble(value.dblVal, DOUBLE_EXACT)
                                           : JsonString(FormatDouble(value.dblVal, DOUBLE_EXACT));
    default:
        break;
    }
    std::string strArray;
    if ((value.vt & VT_ARRAY) != 0)
        return FormatArray(value, &COutput::FormatJson, ",", strArray) ? strArray : std::string("null");
    // Strings and any other scalars, the latter through FormatOther, become JSON string literals.
    return JsonString(FormatValue(value));
}

std::string COutput::JsonString(const std::string& strText)
{
    std::string strOut = "\"";
    for (const char c : strText) {
        switch (c) {
        case '"':
            strOut += "\\\"";
            break;
        case '\\':
            strOut += "\\\\";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        case '\t':
            strOut += "\\t";
            break;
        case '\b':
            strOut += "\\b";
            break;
        case '\f':
            strOut += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char szEscape[8];
                std::snprintf(szEscape, sizeof szEscape, "\\u%04x", static_cast<unsigned>(c));
                strOut += szEscape;
            } else {
                strOut += c;
            }
        }
    }
    return strOut + "\"";
}

void COutput::Result(const std::string& strTarget, const VARIANT& value) const
{
    if (m_bJson) {
        // An expression without a target gives "target":null, and in text form the value is
        // printed alone.
        const std::string strTargetJson = strTarget.empty() ? std::string("null") : JsonString(strTarget);
        WriteLine(stdout, "{\"target\":" + strTargetJson + ",\"value\":" + FormatJson(value) + "}");
    } else {
        WriteLine(stdout, strTarget.empty() ? FormatValue(value) : strTarget + " = " + FormatValue(value));
    }
}

void COutput::Solved(const std::string& strVariable, const std::string& strFormula) const
{
    if (m_bJson)
        WriteLine(stdout, "{\"variable\":" + JsonString(strVariable) + ",\"solved\":" + JsonString(strFormula) + "}");
    else
        WriteLine(stdout, strFormula);
}

void COutput::CallResult(const std::string& strWord, std::int32_t nId, const VARIANT& value) const
{
    if (m_bJson) {
        WriteLine(stdout, "{\"builtin\":" + JsonString(strWord) + ",\"id\":" + std::to_string(nId) +
                              ",\"value\":" + FormatJson(value) + "}");
    } else {
        WriteLine(stdout, FormatValue(value));
    }
}

void COutput::Builtins(const std::vector<BUILTIN_LINE>& lines) const
{
    if (m_bJson) {
        std::string strJson = "{\"builtins\":[";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const BUILTIN_LINE& line = lines[i];
            strJson += (i > 0 ? ",{\"id\":" : "{\"id\":") + std::to_string(line.nId) +
                       ",\"word\":" + JsonString(line.strWord) + ",\"syntax\":" +
                       JsonString(SyntaxName(line.nSyntaxClass)) +
                       ",\"invertible\":" + (line.bInvertible ? "true" : "false") + "}";
        }
        WriteLine(stdout, strJson + "]}");
        return;
    }
    // The header's spacing lines up with the %6d and %-8s columns below. A word longer than eight
    // bytes pushes the later columns to the right.
    WriteLine(stdout, "    id  word      syntax    invertible");
    for (const BUILTIN_LINE& line : lines) {
        char szLine[128];
        std::snprintf(szLine, sizeof szLine, "%6d  %-8s  %-8s  %s", static_cast<int>(line.nId), line.strWord.c_str(),
                      SyntaxName(line.nSyntaxClass).c_str(), line.bInvertible ? "yes" : "no");
        WriteLine(stdout, szLine);
    }
}

void COutput::Variable(const std::string& strName, const VARIANT& value, const std::string& strNote) const
{
    if (m_bJson) {
        WriteLine(stdout, "{\"variable\":" + JsonString(strName) + ",\"value\":" + FormatJson(value) +
                              (strNote.empty() ? std::string() : ",\"note\":" + JsonString(strNote)) + "}");
    } else {
        WriteLine(stdout, strName + " = " + FormatValue(value) + (strNote.empty() ? "" : "  (" + strNote + ")"));
    }
}

void COutput::Formula(const std::string& strName, const std::string& strText) const
{
    if (m_bJson)
        WriteLine(stdout, "{\"variable\":" + JsonString(strName) + ",\"formula\":" + JsonString(strText) + "}");
    else
        WriteLine(stdout, strName + " = " + strText + "  (formula)");
}

void COutput::Missing(const std::string& strName, const std::string& strHint) const
{
    // In JSON the hint is left out, and the object goes to standard output with the results.
    if (m_bJson)
        WriteLine(stdout, "{\"missing\":" + JsonString(strName) + "}");
    else
        WriteLine(stderr, "formula: missing value for " + strName + " (" + strHint + ")");
}

void COutput::Error(const std::string& strMessage, std::int32_t nStatus) const
{
    if (m_bJson) {
        // A negative nStatus means there is no engine status, so the "status" key is left out
        // entirely.
        const std::string strStatus = nStatus >= 0 ? ",\"status\":" + std::to_string(nStatus) : std::string();
        WriteLine(stdout, "{\"error\":" + JsonString(strMessage) + strStatus + "}");
    } else {
        WriteLine(stderr, "formula: " + strMessage);
    }
}

void COutput::Error(const CErrorReport& report, const std::string& strPrefix) const
{
    // As text, the caret line is added only when standard error is a terminal. As JSON, the caret
    // is never used.
    if (!m_bJson) {
        WriteLine(stderr, "formula: " + strPrefix + report.Line());
        if (m_bCaret)
            Write(stderr, report.Caret());
        return;
    }
    std::string strToken;
    // Token reports whether the error has a place in the formula, and that one answer decides both
    // "position" and "token", so they are null together.
    const bool bPlaced = report.Token(strToken);
    WriteLine(stdout, "{\"error\":" + JsonString(strPrefix + report.StatusText()) +
                          ",\"status\":" + std::to_string(report.Status()) +
                          ",\"message\":" + JsonString(report.Message()) +
                          ",\"position\":" + (bPlaced ? std::to_string(report.Column()) : std::string("null")) +
                          ",\"token\":" + (bPlaced ? JsonString(strToken) : std::string("null")) + "}");
}

void COutput::Warning(const std::string& strMessage) const
{
    WriteLine(stderr, "formula: warning: " + strMessage);
}

void COutput::Note(const std::string& strMessage) const
{
    WriteLine(stderr, "formula: " + strMessage);
}

void COutput::Prompt(const std::string& strText) const
{
    Write(stderr, strText);
}

void COutput::Text(const std::string& strText) const
{
    Write(stdout, strText);
}

void COutput::Write(std::FILE* pStream, const std::string& strText) const
{
    // errno is cleared first so that any value it holds afterwards comes from this fwrite or
    // fflush. If neither call set errno, EIO is used instead.
    errno = 0;
    const bool bWritten = std::fwrite(strText.data(), 1, strText.size(), pStream) == strText.size();
    // The flush runs even after a short write, so prompts and messages appear at once.
    const bool bFlushed = std::fflush(pStream) == 0;
    // Only the first failure on standard output is kept. Failures on standard error are not
    // recorded.
    if ((!bWritten || !bFlushed) && pStream == stdout && m_nWriteError == 0)
        m_nWriteError = errno != 0 ? errno : EIO;
}

std::string COutput::WriteProblem() const
{
    // This text is meaningful only once WriteFailed is true, because strerror is given the
    // recorded errno.
    return std::string("cannot write the output: ") + std::strerror(m_nWriteError);
}
