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

const char* const ARGUMENT_NAMES[] = {"condition", "value when true", "value when false"};

bool HasComparisonCharacter(std::string_view strToken)
{
    return strToken.find_first_of(CONDITIONAL_COMPARISON_CHARACTERS) != std::string_view::npos;
}

// Whether next is the delimiter strNext written right after the delimiter token.
bool Touch(const CToken& token, const CToken& next, std::string_view strNext)
{
    return token.m_nKind == LEX_DELIMITER && next.m_nKind == LEX_DELIMITER && next.m_strText == strNext &&
           next.m_nOffset == token.m_nOffset + token.m_strText.size();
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
        const std::string_view strToken = tokens[i].m_strText;
        if (strToken == OPEN) {
            ++nDepth;
        } else if (strToken == CLOSE && nDepth > 0) {
            --nDepth;
        } else if ((strToken == CLOSE || strToken == COMMA) && nDepth == 0) {
            const bool bRecorded = nArgument < arguments.size();
            if (bRecorded)
                arguments[nArgument++] = tokens.subspan(nStart, i - nStart);
            if (bRecorded && i == nStart) {
                CString strMessage = "the conditional's ";
                strMessage += ARGUMENT_NAMES[nArgument - 1];
                strMessage += " is empty";
                throw CFormulaError(FERR_SYNTAX, std::move(strMessage), tokens[i].m_nOffset, CString(strToken));
            }
            nStart = i + 1;
            if (strToken == CLOSE) {
                nClose = i;
                if (nArgument < arguments.size()) {
                    CString strMessage = "the conditional has no ";
                    strMessage += ARGUMENT_NAMES[nArgument];
                    strMessage += ": it takes a condition and two values";
                    throw CFormulaError(FERR_SYNTAX, std::move(strMessage), tokens[i].m_nOffset, ")");
                }
                return arguments;
            }
        }
    }
    throw CFormulaError(FERR_SYNTAX, "the conditional's '(' is never closed", tokens[nOpen].m_nOffset, "(");
}

// condition -> '(' condition ')' | piece comparison piece
CTokenSpan CConditionalSplitter::StripParentheses(CTokenSpan condition)
{
    const std::size_t nCount = condition.size();
    std::size_t nLeading = 0;
    while (nLeading < nCount && condition[nLeading].m_strText == OPEN)
        ++nLeading;
    std::size_t nTrailing = 0;
    while (nTrailing < nCount - nLeading && condition[nCount - 1 - nTrailing].m_strText == CLOSE)
        ++nTrailing;
    if (nLeading == 0 || nTrailing == 0)
        return condition;

    // The lowest depth from the last leading '(' to the token before the first trailing ')'.
    std::size_t nDepth = 0;
    std::size_t nLowest = nLeading;
    for (std::size_t i = 0; i + nTrailing < nCount; ++i) {
        if (condition[i].m_strText == OPEN)
            ++nDepth;
        else if (condition[i].m_strText == CLOSE && nDepth > 0)
            --nDepth;
        if (i + 1 >= nLeading)
            nLowest = std::min(nLowest, nDepth);
    }
    const std::size_t nPairs = std::min({nLeading, nTrailing, nLowest});
    return condition.subspan(nPairs, nCount - 2 * nPairs);
}

const CBuiltinEntry* CConditionalSplitter::SplitCondition(CTokenSpan condition, std::vector<CToken>& left,
                                                          CTokenSpan& right)
{
    left.clear();
    right = {};
    std::size_t nDepth = 0;
    for (std::size_t i = 0; i < condition.size(); ++i) {
        const std::string_view strToken = condition[i].m_strText;
        if (strToken == OPEN)
            ++nDepth;
        else if (strToken == CLOSE && nDepth > 0)
            --nDepth;
        if (nDepth > 0 || !HasComparisonCharacter(strToken)) {
            left.push_back(condition[i]);
            continue;
        }
        // `<` and `>` read as one word only when they touch: in `a < > b`
        // the comparison is `<`, and `> b` a side that does not compile.
        std::string_view strWord = strToken;
        std::size_t nLast = i;
        if (strToken == "<" && i + 1 < condition.size() && Touch(condition[i], condition[i + 1], ">")) {
            strWord = "<>";
            nLast = i + 1;
        }
        const BUILTIN_LOOKUP lookup = g_catalogue.LookUpName(strWord, NAMESET_CONDITION);
        if (lookup.nOutcome == LOOKUP_FOUND) {
            right = condition.subspan(nLast + 1);
            return lookup.pEntry;
        }
        i = nLast;
    }
    return nullptr;
}
