// The crossing between engine texts (UTF-8 bytes) and client strings (UTF-16
// BSTRs). Malformed input on either side never fails: every ill-formed piece
// becomes U+FFFD (the platform's replacing converters), so a client always
// gets a string and the engine always gets well-formed UTF-8 back.
#include "values/Text.h"

#include "platform/Utf16.h"

BSTR AllocBstr(std::string_view strText)
{
    const COleString strWide = Utf8ToUtf16Replacing(strText);
    // data() of an empty string is a valid pointer to NUL, so the empty text
    // gives an empty BSTR rather than a null one.
    return SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
}

// The length prefix, not a NUL, ends a BSTR: embedded NULs are kept.
CString BstrToText(const OLECHAR* bstr)
{
    if (bstr == nullptr)
        return CString();
    return Utf16ToUtf8Replacing(bstr, SysStringLen(const_cast<BSTR>(bstr)));
}

CString QuotedText(std::string_view strText)
{
    CString strQuoted = "'";
    strQuoted += EscapedText(strText);
    strQuoted += '\'';
    return strQuoted;
}
