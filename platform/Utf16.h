// Conversions between UTF-16 (the platform's wide strings) and UTF-8, written
// once for every folder above. Two readings of ill-formed input share one
// decoder: the strict converters refuse it (they serve the registry, the
// loader and the COM library, where a key or a library path that cannot be
// spelled exactly must not be found by accident), the replacing ones turn
// each ill-formed piece into U+FFFD (they serve the crossing of texts between
// the engine, its clients and the tool, which must never fail). A piece is
// the maximal subpart of UTF-8: the longest start of a well-formed sequence,
// or one byte when none starts there; so E2 82 41 reads as U+FFFD then 'A'.
// Portable: compiled on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

using COleString = std::basic_string<OLECHAR>;

constexpr std::uint32_t UNICODE_REPLACEMENT = 0xFFFD;  // stands for an ill-formed piece

// Append the UTF-8 or UTF-16 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& strOut, std::uint32_t nCode);
void AppendUtf16(COleString& strOut, std::uint32_t nCode);

// The code point that starts at strText[nPos] (nPos < size), moving nPos past
// it; an ill-formed piece gives U+FFFD, clears bWellFormed and moves nPos past
// the piece. bWellFormed is left as it is otherwise.
std::uint32_t DecodeUtf8(std::string_view strText, std::size_t& nPos, bool& bWellFormed);
// Likewise for the UTF-16 units pch[nPos] (nPos < nLength): a surrogate pair
// gives its code point, a lone surrogate U+FFFD.
std::uint32_t DecodeUtf16(const OLECHAR* pch, std::size_t nLength, std::size_t& nPos, bool& bWellFormed);

// True when strText is well-formed UTF-8 throughout: no piece would be
// replaced by U+FFFD.
bool IsUtf8(std::string_view strText);

// The number of characters before the terminating NUL; 0 for null.
std::size_t OleLength(const OLECHAR* psz);

// False for a lone surrogate; strOut is then unspecified.
bool Utf16ToUtf8(const OLECHAR* pch, std::size_t nLength, std::string& strOut);
// False for ill-formed UTF-8 (overlong forms, surrogates, truncated
// sequences, values above U+10FFFF); strOut is then unspecified.
bool Utf8ToUtf16(std::string_view strText, COleString& strOut);

// The same conversions with every ill-formed piece replaced by U+FFFD.
std::string Utf16ToUtf8Replacing(const OLECHAR* pch, std::size_t nLength);
COleString Utf8ToUtf16Replacing(std::string_view strText);

// Texts that name something (a variable, a column) are read one way wherever
// they come from: as UTF-8 in which every ill-formed piece is U+FFFD, which is
// what their crossing to UTF-16 and back makes of them. Utf8Replacing gives
// that reading of any bytes; well-formed text comes back unchanged.
std::string Utf8Replacing(std::string_view strText);

// Whether the UTF-8 text holds a control character (U+0000 to U+001F, U+007F
// to U+009F), which no name may hold: it could be neither typed nor shown, and
// a NUL would cut the name short wherever a C string carries it.
bool HasControlCharacter(std::string_view strText);

// The text as a one-line message shows it: each control character as \u00xx
// and each byte that is no part of well-formed UTF-8 as \xhh, the rest as it
// is, so the message is well-formed UTF-8 and tells exactly what the text holds.
std::string EscapedText(std::string_view strText);
