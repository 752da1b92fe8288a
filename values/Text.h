// Engine texts are single-byte strings (UTF-8); BSTRs exist only where a value
// or a result crosses to a client. These helpers are the crossing.
#pragma once

#include <string>
#include <string_view>

#include "platform/AsciiCase.h"
#include "platform/Platform.h"

using CString = std::string;

// A new BSTR holding the UTF-16 form of the text; the caller owns it. The empty
// text gives an empty string, never a null BSTR. Null only when out of memory.
BSTR AllocBstr(std::string_view strText);

// The UTF-8 form of a BSTR (a null BSTR reads as the empty text).
CString BstrToText(const OLECHAR* bstr);

// A token, name or word as a message quotes it: between single quotes, with
// control characters and ill-formed bytes escaped (EscapedText), so that a
// message stays one line of well-formed text whatever it quotes.
CString QuotedText(std::string_view strText);
