// Cuts a statement text into tokens, one per call. Knows nothing of the
// catalogue, of variables or of the language's token kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "values/Text.h"

// Each of these ends the token before it and stands alone as a token.
inline constexpr std::string_view TOKEN_DELIMITERS = "+-*/=()<>^,&\t";
// A token equal to this opens a quoted token, which ends at the next '&'.
inline constexpr std::string_view TOKEN_QUOTE_MARKER = "&";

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

class CTokenizer {
public:
    // The next token at or after nPosition, which moves past it; a LEX_END
    // token at the end of the text. Throws FERR_SYNTAX, with its place, for
    // a quoted token without its closing '&'.
    static CToken Next(std::string_view strText, std::size_t& nPosition);
    // Next's text alone, as a copy; the empty token at the end of the text.
    static CString NextToken(std::string_view strText, std::size_t& nPosition);
    // Next's text alone, as a view into strText.
    static std::string_view ReadToken(std::string_view strText, std::size_t& nPosition);
    // Throws FERR_SYNTAX, naming the parenthesis, unless the parentheses of
    // the whole text balance.
    static void CheckParentheses(std::string_view strText);
};
