// One token of a statement text as the tokenizer cuts it: how it was cut, its
// text, and where it stands in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How the tokenizer cut a token out of the text.
enum ELexKind : std::uint8_t {
    LEX_WORD = 0,       // a run of characters that are no delimiters
    LEX_DELIMITER = 1,  // one delimiter character
    LEX_QUOTED = 2,     // the characters between '&' and the next '&'; may be empty
    LEX_END = 3,        // the end of the text: no characters
};

// One token: a view into the text it was read from, which must outlive it,
// and where it stands there.
class CToken {
public:
    ELexKind m_nKind = LEX_END;
    std::string_view m_strText;
    // The 1-based byte offset of its first character in the text (of the
    // opening '&' for a quoted token; one past the text for the end); 0 for
    // a token that stands in no text.
    std::size_t m_nOffset = 0;
};
