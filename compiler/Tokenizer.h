// Cuts a statement text into tokens, one per call. Knows nothing of the
// catalogue, of variables or of token kinds.
#pragma once

#include <cstddef>
#include <string_view>

#include "values/Text.h"

// Each of these ends the token before it and stands alone as a token.
inline constexpr std::string_view TOKEN_DELIMITERS = "+-*/=()<>^,&\t";
// A token equal to this opens a quoted token, which ends at the next '&'.
inline constexpr std::string_view TOKEN_QUOTE_MARKER = "&";

class CTokenizer {
public:
    // The next token at or after nPosition, which moves past it; the empty
    // token at the end of the text. Throws FERR_SYNTAX for a quoted token
    // without its closing '&'.
    static CString NextToken(std::string_view strText, std::size_t& nPosition);
    // NextToken's token as a view into strText, which must outlive it.
    static std::string_view ReadToken(std::string_view strText, std::size_t& nPosition);
    // Throws FERR_SYNTAX unless the parentheses of the whole text balance.
    static void CheckParentheses(std::string_view strText);
};
