// The three-way conditional `if(a > b, then, else)`: its arguments are cut
// into four pieces, each compiled as a statement of its own by a scratch
// engine, and the four trees are grafted under one comparison node and one
// conditional node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tree/ConditionalNode.h"
#include "values/Text.h"

class CFormulaEngine;

// Characters that make a token a comparison token.
inline constexpr std::string_view CONDITIONAL_COMPARISON_CHARACTERS = "=<>";
// Put in front of each piece to make it a statement (the default target is added).
inline constexpr std::string_view CONDITIONAL_PIECE_PREFIX = "=";

class CConditionalCompiler {
public:
    // The conditional node of the argument text (between the opening token and
    // its closing parenthesis); its variables are merged into engine. Throws
    // FERR_SYNTAX, FERR_NOT_AVAILABLE or FERR_OUT_OF_MEMORY.
    static std::unique_ptr<CConditionalNode> CompileConditional(CFormulaEngine& engine,
                                                                std::string_view strText);
    // The next argument rebuilt from its tokens; the separating comma is consumed.
    static CString ReadArgument(std::string_view strText, std::size_t& nPosition);
    // Finds the first comparison of the condition: its catalogue id (0 when
    // none) and the texts on either side. Redundant outer parentheses of the
    // condition are removed first.
    static void SplitCondition(CString& strCondition, std::int32_t& nId, CString& strLeft,
                               CString& strRight);
};
