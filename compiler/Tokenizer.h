// Cuts a statement text into tokens, one per call. Knows nothing of the
// catalogue, of variables or of the language's token kinds.
#pragma once

#include <cstddef>
#include <string_view>

#include "compiler/Token.h"
#include "values/Text.h"

// Each of these ends the token before it and stands alone as a token.
inline constexpr std::string_view TOKEN_DELIMITERS = "+-*/=()<>^,&\t";
// A token equal to this opens a quoted token, which ends at the next '&'.
inline constexpr std::string_view TOKEN_QUOTE_MARKER = "&";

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
