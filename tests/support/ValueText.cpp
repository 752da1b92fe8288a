/*
 * Turns a VARIANT into one line of text by switching on its type tag. Numbers are written as the
 * tag's name followed by the value, with doubles and dates going through NumberText and text
 * converted from UTF-16 to UTF-8. A one-dimensional array of VARIANTs becomes its elements, each
 * described through Describe in turn, inside brackets. Formatted serves the printf-style cases.
 */
#include "tests/support/ValueText.h"

#include <cstdio>

#include "platform/Utf16.h"
#include "tests/support/NumberText.h"

namespace {

std::string Formatted(const char* pszFormat, auto... values)
{
    // snprintf cuts longer output to fit these 96 bytes, so the result is always terminated.
    char szText[96];
    std::snprintf(szText, sizeof szText, pszFormat, values...);
    return szText;
}

std::string Narrow(BSTR bstr)
{
    std::string strText;
    // The length comes from SysStringLen, not from a terminating null.
    Utf16ToUtf8(bstr, SysStringLen(bstr), strText);
    return strText;
}

std::string DescribeArray(SAFEARRAY* pArray)
{
    LONG nUpper = -1;
    VARIANT* pElements = nullptr;
    // If either call fails, the array is shown as "ARRAY?". The short circuit means data is never
    // accessed when the bound is unknown, so nothing needs unlocking.
    if (FAILED(SafeArrayGetUBound(pArray, 1, &nUpper)) ||
        FAILED(SafeArrayAccessData(pArray, reinterpret_cast<void**>(&pElements))))
        return "ARRAY?";
    std::string strText = "ARRAY[";
    // Each element after the first is preceded by ", ". For example, an upper bound of 1 over an
    // I4 of 1 and an empty element gives "ARRAY[I4 1, EMPTY]".
    for (LONG i = 0; i <= nUpper; ++i)
        strText += (i == 0 ? "" : ", ") + Describe(pElements[i]);
    // This balances the lock taken by SafeArrayAccessData.
    SafeArrayUnaccessData(pArray);
    return strText + "]";
}

}  // namespace

std::string Describe(const VARIANT& var)
{
    switch (var.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    // The cast reads the byte as signed even where plain char is unsigned, so the byte 0xFF shows
    // as -1.
    case VT_I1: return "I1 " + std::to_string(static_cast<signed char>(var.cVal));
    case VT_UI1: return "UI1 " + std::to_string(var.bVal);
    case VT_I2: return "I2 " + std::to_string(var.iVal);
    case VT_UI2: return "UI2 " + std::to_string(var.uiVal);
    case VT_I4: return "I4 " + std::to_string(var.lVal);
    case VT_UI4: return "UI4 " + std::to_string(var.ulVal);
    case VT_INT: return "INT " + std::to_string(var.intVal);
    case VT_UINT: return "UINT " + std::to_string(var.uintVal);
    case VT_I8: return "I8 " + std::to_string(var.llVal);
    case VT_UI8: return "UI8 " + std::to_string(var.ullVal);
    // Nine significant digits are enough to tell any two floats apart.
    case VT_R4: return "R4 " + Formatted("%.9g", static_cast<double>(var.fltVal));
    case VT_R8: return "R8 " + NumberText(var.dblVal);
    case VT_DATE: return "DATE " + NumberText(var.date);
    // CY holds the amount times 10000, so 1.5 shows as "CY 15000/10000".
    case VT_CY: return "CY " + std::to_string(var.cyVal.int64) + "/10000";
    case VT_BOOL:
        // VARIANT_TRUE is -1. Any other nonzero value shows its number, such as "BOOL 1".
        return var.boolVal == VARIANT_TRUE    ? "BOOL true"
               : var.boolVal == VARIANT_FALSE ? "BOOL false"
                                              : "BOOL " + std::to_string(var.boolVal);
    case VT_ERROR: return Formatted("ERROR 0x%08X", static_cast<unsigned>(var.scode));
    case VT_DECIMAL:
        // The 96-bit mantissa is split into its high 32 and low 64 bits. For example, -1.25 shows
        // as "DECIMAL -(0:125)/10^2".
        return Formatted("DECIMAL %s(%u:%llu)/10^%u", (var.decVal.sign & DECIMAL_NEG) ? "-" : "", var.decVal.Hi32,
                         static_cast<unsigned long long>(var.decVal.Lo64), var.decVal.scale);
    case VT_BSTR: return var.bstrVal == nullptr ? "BSTR null" : "BSTR " + Narrow(var.bstrVal);
    // Only arrays of VARIANTs are expanded; other array types fall through to the raw tag.
    case VT_ARRAY | VT_VARIANT: return DescribeArray(var.parray);
    default: return Formatted("VT 0x%04X", var.vt);
    }
}
