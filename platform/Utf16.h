// Conversions between UTF-16 (the platform's wide strings) and UTF-8. The
// strict converters serve the registry, the loader and the COM library:
// ill-formed input is refused rather than repaired, since a registry key or a
// library path that cannot be spelled exactly must not be found by accident.
// The encoders of one code point are shared with the engine's own, lenient,
// crossing of texts (values/Text.cpp). Portable: compiled on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <cstdint>

#include "platform/Platform.h"

using COleString = std::basic_string<OLECHAR>;

// Append the UTF-8 or UTF-16 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& strOut, std::uint32_t nCode);
void AppendUtf16(COleString& strOut, std::uint32_t nCode);

// The number of characters before the terminating NUL; 0 for null.
std::size_t OleLength(const OLECHAR* psz);

// False for a lone surrogate; strOut is then unspecified.
bool Utf16ToUtf8(const OLECHAR* pch, std::size_t nLength, std::string& strOut);
// False for ill-formed UTF-8 (overlong forms, surrogates, truncated
// sequences, values above U+10FFFF); strOut is then unspecified.
bool Utf8ToUtf16(std::string_view strText, COleString& strOut);
