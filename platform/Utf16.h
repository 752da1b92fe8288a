// Strict conversions between UTF-16 (the platform's wide strings) and UTF-8
// (file contents and path names), for the registry, the loader and the COM
// library. Ill-formed input is refused rather than repaired: a registry key or
// a library path that cannot be spelled exactly must not be found by accident.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/OleTypes.h"

using COleString = std::basic_string<OLECHAR>;

// The number of characters before the terminating NUL; 0 for null.
std::size_t OleLength(const OLECHAR* psz);

// False for a lone surrogate; strOut is then unspecified.
bool Utf16ToUtf8(const OLECHAR* pch, std::size_t nLength, std::string& strOut);
// False for ill-formed UTF-8 (overlong forms, surrogates, truncated
// sequences, values above U+10FFFF); strOut is then unspecified.
bool Utf8ToUtf16(std::string_view strText, COleString& strOut);
