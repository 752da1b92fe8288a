#include "compiler/ConditionalCompiler.h"

#include <array>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "compiler/Tokenizer.h"
#include "engine/EngineLimits.h"
#include "engine/FormulaEngine.h"
#include "tree/BuiltinNode.h"
#include "values/FormulaError.h"

namespace {

// Conditionals being compiled on this thread, one inside the other. Each level
// compiles its pieces through nested compiles, so the nesting is bounded
// before it can exhaust the stack.
thread_local std::uint32_t t_nNesting = 0;

class CNestingGuard {
public:
    CNestingGuard()
    {
        if (t_nNesting >= LIMIT_CONDITIONAL_NESTING)
            throw CFormulaError(FERR_OUT_OF_MEMORY);
        ++t_nNesting;
    }
    ~CNestingGuard() { --t_nNesting; }
    CNestingGuard(const CNestingGuard&) = delete;
    CNestingGuard& operator=(const CNestingGuard&) = delete;
};

bool HasComparisonCharacter(std::string_view strToken)
{
    return strToken.find_first_of(CONDITIONAL_COMPARISON_CHARACTERS) != std::string_view::npos;
}

std::string_view TrimSpace(std::string_view s)
{
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// conditional -> 'if' '(' condition ',' expression ',' expression [',' ignored] ')'
// condition   -> piece comparison piece
std::unique_ptr<CConditionalNode> CConditionalCompiler::CompileConditional(CFormulaEngine& engine,
                                                                           std::string_view strText)
{
    CNestingGuard nesting;

    std::size_t nPosition = 0;
    CString strCondition = ReadArgument(strText, nPosition);
    const CString strThen = ReadArgument(strText, nPosition);
    const CString strElse = ReadArgument(strText, nPosition);
    if (strCondition.empty() || strThen.empty() || strElse.empty())
        throw CFormulaError(FERR_SYNTAX);

    std::int32_t nId = 0;
    CString strLeft;
    CString strRight;
    SplitCondition(strCondition, nId, strLeft, strRight);
    if (strLeft.empty() || strRight.empty() || nId == 0)
        throw CFormulaError(FERR_SYNTAX);

    // Every piece is compiled, even after one has failed, so that each is
    // judged on its own; a piece's own code is not passed on, except that
    // the engine's size limits stay what they are.
    std::array<CFormulaEngine, 4> scratch;
    const std::array<const CString*, 4> pieces = {&strLeft, &strRight, &strThen, &strElse};
    bool bFailed = false;
    bool bTooLarge = false;
    for (std::size_t i = 0; i < scratch.size(); ++i) {
        CString strStatement(CONDITIONAL_PIECE_PREFIX);
        strStatement += *pieces[i];
        const std::int32_t nStatus = scratch[i].Compile(strStatement);
        bFailed = bFailed || nStatus != FERR_NONE;
        bTooLarge = bTooLarge || nStatus == FERR_OUT_OF_MEMORY;
    }
    if (bTooLarge)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    if (bFailed)
        throw CFormulaError(FERR_SYNTAX);

    for (CFormulaEngine& piece : scratch)
        engine.MergeVariables(piece);

    const CBuiltinEntry* pComparison = g_catalogue.FindById(nId, NAMESET_CONDITION);
    if (!pComparison)
        throw CFormulaError(FERR_SYNTAX);

    // A piece's expression is the right operand of its assignment root; it is
    // taken over, so destroying the scratch engine leaves it alone.
    auto takeExpression = [](CFormulaEngine& piece) {
        return static_cast<CBuiltinNode*>(piece.m_pFormula.get())->ReleaseRight();
    };
    auto pCondition = std::make_unique<CBuiltinNode>(pComparison);
    pCondition->SetLeft(takeExpression(scratch[0]));
    pCondition->SetRight(takeExpression(scratch[1]));
    auto pConditional = std::make_unique<CConditionalNode>();
    pConditional->SetCondition(std::move(pCondition));
    pConditional->SetThen(takeExpression(scratch[2]));
    pConditional->SetElse(takeExpression(scratch[3]));
    return pConditional;
}

// argument -> { token | '(' group ')' } up to a ',' at depth 0 or the end
CString CConditionalCompiler::ReadArgument(std::string_view strText, std::size_t& nPosition)
{
    CString strResult;
    for (;;) {
        const CString strToken = CTokenizer::NextToken(strText, nPosition);
        if (strToken.empty() || strToken.front() == ',')
            return strResult;
        strResult += strToken;
        if (strToken.front() == '(') {
            strResult += CTokenizer::ReadGroup(strText, nPosition);
            strResult += ')';
        }
    }
}

void CConditionalCompiler::SplitCondition(CString& strCondition, std::int32_t& nId, CString& strLeft,
                                          CString& strRight)
{
    nId = 0;
    strLeft.clear();
    strRight.clear();
    if (strCondition.empty())
        return;

    // Strip redundant outer parentheses, however many: `((a > b))` is `a > b`.
    for (;;) {
        strCondition = CString(TrimSpace(strCondition));
        if (strCondition.empty() || strCondition.front() != '(')
            break;
        std::size_t nAfterGroup = 1;
        const CString strGroup = CTokenizer::ReadGroup(strCondition, nAfterGroup);
        if (nAfterGroup != strCondition.size())
            break;
        strCondition = strGroup;
    }

    std::size_t nPosition = 0;
    for (;;) {
        CString strToken = CTokenizer::NextToken(strCondition, nPosition);
        if (strToken.empty())
            break;
        if (!HasComparisonCharacter(strToken)) {
            strLeft += strToken;
            if (strToken.front() == '(') {
                strLeft += CTokenizer::ReadGroup(strCondition, nPosition);
                strLeft += ')';
            }
            continue;
        }
        if (strToken.front() == '<' && nPosition < strCondition.size() && strCondition[nPosition] == '>')
            strToken += CTokenizer::NextToken(strCondition, nPosition);
        // A comparison word the catalogue lacks is dropped and reading goes on.
        if (const CBuiltinEntry* pEntry = g_catalogue.FindByName(strToken, NAMESET_CONDITION)) {
            nId = pEntry->m_nId;
            break;
        }
    }
    if (nId != 0)
        strRight = strCondition.substr(nPosition);
}
