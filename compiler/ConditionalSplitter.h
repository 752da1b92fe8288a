// Cuts the tokens of a conditional `if(condition, then, else)` into its four
// pieces: the two sides of the condition's comparison, the then-value and the
// else-value. Only whole tokens are looked at, so the pieces are the tokens
// as the statement holds them, each with its place in the text.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "compiler/Token.h"

class CBuiltinEntry;

using CTokenSpan = std::span<const CToken>;

// Characters that make a token a comparison token.
inline constexpr std::string_view CONDITIONAL_COMPARISON_CHARACTERS = "=<>";

class CConditionalSplitter {
public:
    // tokens[nOpen] is the '(' after the conditional word. The first three
    // arguments, split at commas outside parentheses; further arguments are
    // skipped unread. nClose becomes the index of the matching ')'. Throws
    // FERR_SYNTAX, with its place, when that ')' is missing or an argument is
    // missing or empty.
    static std::array<CTokenSpan, 3> ReadArguments(CTokenSpan tokens, std::size_t nOpen, std::size_t& nClose);
    // The condition without the parentheses that enclose all of it, however many.
    static CTokenSpan StripParentheses(CTokenSpan condition);
    // The entry of the condition's first comparison outside parentheses, null
    // when there is none; left receives the tokens before it and right those
    // after it. A token with a comparison character that is no comparison word
    // is dropped.
    static const CBuiltinEntry* SplitCondition(CTokenSpan condition, std::vector<CToken>& left,
                                               CTokenSpan& right);
};
