// Parentheses are counted on whole tokens: a '(' or ')' inside a quoted token
// is part of that token and opens or closes nothing. The condition is
// stripped of enclosing parentheses in one pass: k pairs enclose it all when
// it starts with k '(' and ends with k ')' and its depth, between the k-th '('
// and the k-th ')' from the end, never falls below k.
#include "compiler/ConditionalSplitter.h"

#include <algorithm>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "values/FormulaError.h"

namespace {

constexpr std::string_view OPEN = "(";
constexpr std::string_view CLOSE = ")";
constexpr std::string_view COMMA = ",";

bool HasComparisonCharacter(std::string_view strToken)
{
    return strToken.find_first_of(CONDITIONAL_COMPARISON_CHARACTERS) != std::string_view::npos;
}

}  // namespace

// arguments -> argument ',' argument ',' argument { ',' skipped } ')'
std::array<CTokenSpan, 3> CConditionalSplitter::ReadArguments(CTokenSpan tokens, std::size_t nOpen,
                                                                std::size_t& nClose)
{
    std::array<CTokenSpan, 3> arguments;
    std::size_t nArgument = 0;
    std::size_t nStart = nOpen + 1;
    std::size_t nDepth = 0;
    for (std::size_t i = nOpen + 1; i < tokens.size(); ++i) {
        const std::string_view strToken = tokens[i];
        if (strToken == OPEN) {
            ++nDepth;
        } else if (strToken == CLOSE && nDepth > 0) {
            --nDepth;
        } else if ((strToken == CLOSE || strToken == COMMA) && nDepth == 0) {
            if (nArgument < arguments.size())
                arguments[nArgument++] = tokens.subspan(nStart, i - nStart);
            nStart = i + 1;
            if (strToken == CLOSE) {
                nClose = i;
                if (nArgument < arguments.size() ||
                    std::any_of(arguments.begin(), arguments.end(), [](CTokenSpan a) { return a.empty(); }))
                    throw CFormulaError(FERR_SYNTAX);
                return arguments;
            }
        }
    }
    throw CFormulaError(FERR_SYNTAX);
}

// condition -> '(' condition ')' | piece comparison piece
CTokenSpan CConditionalSplitter::StripParentheses(CTokenSpan condition)
{
    const std::size_t nCount = condition.size();
    std::size_t nLeading = 0;
    while (nLeading < nCount && condition[nLeading] == OPEN)
        ++nLeading;
    std::size_t nTrailing = 0;
    while (nTrailing < nCount - nLeading && condition[nCount - 1 - nTrailing] == CLOSE)
        ++nTrailing;
    if (nLeading == 0 || nTrailing == 0)
        return condition;

    // The lowest depth from the last leading '(' to the token before the first trailing ')'.
    std::size_t nDepth = 0;
    std::size_t nLowest = nLeading;
    for (std::size_t i = 0; i + nTrailing < nCount; ++i) {
        if (condition[i] == OPEN)
            ++nDepth;
        else if (condition[i] == CLOSE && nDepth > 0)
            --nDepth;
        if (i + 1 >= nLeading)
            nLowest = std::min(nLowest, nDepth);
    }
    const std::size_t nPairs = std::min({nLeading, nTrailing, nLowest});
    return condition.subspan(nPairs, nCount - 2 * nPairs);
}

const CBuiltinEntry* CConditionalSplitter::SplitCondition(CTokenSpan condition, std::vector<std::string_view>& left,
                                                          CTokenSpan& right)
{
    left.clear();
    right = {};
    std::size_t nDepth = 0;
    for (std::size_t i = 0; i < condition.size(); ++i) {
        const std::string_view strToken = condition[i];
        if (strToken == OPEN)
            ++nDepth;
        else if (strToken == CLOSE && nDepth > 0)
            --nDepth;
        if (nDepth > 0 || !HasComparisonCharacter(strToken)) {
            left.push_back(strToken);
            continue;
        }
        // `<` and `>` read as one word, with or without space between them.
        std::string_view strWord = strToken;
        std::size_t nLast = i;
        if (strToken == "<" && i + 1 < condition.size() && condition[i + 1] == ">") {
            strWord = "<>";
            nLast = i + 1;
        }
        if (const CBuiltinEntry* pEntry = g_catalogue.FindByName(strWord, NAMESET_CONDITION)) {
            right = condition.subspan(nLast + 1);
            return pEntry;
        }
        i = nLast;
    }
    return nullptr;
}
