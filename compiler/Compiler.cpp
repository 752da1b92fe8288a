// A precedence parser with two explicit stacks.
//
// Tokens are read left to right. Names, numbers and ranges become leaf nodes
// on the operand stack. Catalogue words go on the operator stack; before a
// word is pushed, every word of equal or higher precedence on top of it is
// reduced: popped together with its one or two operands into a builtin node
// that goes back on the operand stack. So words of equal precedence group to
// the left, and a function word (above every infix word) applies to the
// operand that follows it. The prefix minus is pushed without reducing. An
// opening parenthesis has the lowest precedence of all and stays until its
// closing parenthesis reduces back to it. The statement's head is parsed like
// the rest: the target is the first operand and the assignment word, the
// lowest word after the parenthesis, is reduced last, so it becomes the root.
//
// The catalogue decides everything about a word but six ids: the minus (2),
// which becomes the prefix minus (6) after another word; the assignment (5);
// both parentheses; and the conditional word, which reads its own arguments.
// A comma is allowed once directly inside the parentheses that follow a
// two-operand function word: `f(a, b)` compiles as `(a)f(b)` does. Empty
// parentheses stand only after a function word whose traits say it reads no
// operand (`rand()`); a text that is not valid UTF-8 is refused whole, so that
// every name compiled is one a client can send back.
//
// The conditional `if(a > b, then, else)` is cut into four pieces on the
// tokens already read (CConditionalSplitter), and each piece is parsed by a
// frame of its own, as the expression of a statement `result = piece` in the
// first name set would be; the name "result" joins the variables first, as
// the target of those statements. Every piece is parsed even after one has
// failed: the conditional then fails with FERR_SYNTAX, unless a piece went
// beyond the limits. Nodes and cells of every piece count against the one
// text's limits.
//
// Nothing here recurses on the text but a conditional inside a conditional,
// whose nesting is bounded; the depth and size of the tree being built are
// tracked and bounded too.
#include "compiler/Compiler.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "builtins/BuiltinTable.h"
#include "compiler/CompileLimits.h"
#include "compiler/TokenClassifier.h"
#include "compiler/Tokenizer.h"
#include "platform/Utf16.h"
#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/ConstantNode.h"
#include "tree/RangeNode.h"
#include "tree/VariableNode.h"
#include "values/FormulaError.h"
#include "variables/VariableTable.h"

namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

// The table's entry of that name, created (without a value) when new.
CVariableEntry* FindOrAddVariable(CVariableTable& table, std::string_view strName)
{
    if (CVariableEntry* pEntry = table.Find(strName))
        return pEntry;
    auto pEntry = std::make_unique<CVariableEntry>(CString(strName));
    CVariableEntry* pAdded = pEntry.get();
    table.Add(std::move(pEntry));
    return pAdded;
}

bool IsTwoOperandFunction(const CBuiltinEntry* pEntry)
{
    return pEntry && pEntry->m_nSyntaxClass == SYNTAX_FUNCTION && pEntry->m_nOperands == 2;
}

bool ReadsNoOperand(const CBuiltinEntry* pEntry)
{
    return pEntry && pEntry->m_nSyntaxClass == SYNTAX_FUNCTION && BuiltinTraits(pEntry->m_nId).nReads == READS_NOTHING;
}

}  // namespace

CCompiler::CFrame::~CFrame()
{
    while (m_operands.GetCount() > 0)
        delete m_operands.Pop();
}

CCompiler::CCompiler(CVariableTable& variables, std::int32_t nNameSet) : m_variables(variables), m_nNameSet(nNameSet)
{
}

// statement -> NAME '=' expression | '=' expression
CString CCompiler::PrepareStatement(std::string_view strText) const
{
    const std::int32_t nNameSet = m_nNameSet;
    std::size_t nPosition = 0;
    const CString strFirst = CTokenizer::NextToken(strText, nPosition);
    const ETokenKind nFirstKind = CTokenClassifier::ClassifyToken(strFirst, nNameSet);

    auto isAssignment = [nNameSet](const CString& strToken) {
        const CBuiltinEntry* pEntry = g_catalogue.FindByName(strToken, nNameSet);
        return pEntry && pEntry->m_nId == BUILTIN_ASSIGN;
    };

    CString strStatement;
    if (nFirstKind == TOKEN_NAME) {
        const CString strSecond = CTokenizer::NextToken(strText, nPosition);
        if (CTokenClassifier::ClassifyToken(strSecond, nNameSet) != TOKEN_BUILTIN || !isAssignment(strSecond))
            throw CFormulaError(FERR_SYNTAX);
        strStatement = strText;
    } else if (nFirstKind == TOKEN_BUILTIN && isAssignment(strFirst)) {
        strStatement.reserve(COMPILER_DEFAULT_TARGET.size() + strText.size());
        strStatement.append(COMPILER_DEFAULT_TARGET).append(strText);
    } else {
        throw CFormulaError(FERR_SYNTAX);
    }
    CTokenizer::CheckParentheses(strStatement);
    return strStatement;
}

std::unique_ptr<CExprNode> CCompiler::Compile(std::string_view strText)
{
    if (strText.size() > LIMIT_TEXT_LENGTH)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    // Clients see names in UTF-16: a name with bytes that decode to nothing
    // would come back from GetMissingVariable as another name.
    if (!IsUtf8(strText))
        throw CFormulaError(FERR_SYNTAX);

    const CString strStatement = PrepareStatement(strText);
    ReadTokens(strStatement);
    // A text that names many cells is parsed dry first, so that one failing
    // beyond a limit or on its syntax costs no cells at all.
    if (CountNamedCells() > COMPILER_DRY_RUN_CELLS) {
        m_bDryRun = true;
        ParseStatement();
        m_bDryRun = false;
        m_nNodes = 0;
        m_nCells = 0;
    }
    return ParseStatement();
}

std::uint64_t CCompiler::CountNamedCells() const
{
    std::uint64_t nCells = 0;
    CString strPrefix;
    for (const std::string_view strToken : m_tokens) {
        std::int32_t nFirst = 0;
        std::int32_t nLast = 0;
        if (strToken.find(':') != std::string_view::npos &&
            CTokenClassifier::ParseRange(strToken, strPrefix, nFirst, nLast))
            nCells += static_cast<std::uint64_t>(nLast) - static_cast<std::uint64_t>(nFirst) + 1;
    }
    return nCells;
}

std::unique_ptr<CExprNode> CCompiler::ParseStatement()
{
    CFrame frame(m_nNameSet, 0);
    Parse(frame, m_tokens);
    // A quote left open is found where the parse reaches it.
    if (m_bOpenQuote)
        throw CFormulaError(FERR_SYNTAX);

    while (frame.m_operators.GetCount() > 0)
        ReduceTop(frame);
    std::uint32_t nDepth = 0;
    std::unique_ptr<CExprNode> pRoot = PopOperand(frame, nDepth);
    if (frame.m_operands.GetCount() > 0 || !pRoot || pRoot->GetKind() != NODE_BUILTIN)
        throw CFormulaError(FERR_SYNTAX);
    const auto* pAssign = static_cast<const CBuiltinNode*>(pRoot.get());
    if (pAssign->GetBuiltinId() != BUILTIN_ASSIGN || !pAssign->GetLeft() ||
        pAssign->GetLeft()->GetKind() != NODE_VARIABLE)
        throw CFormulaError(FERR_SYNTAX);
    return pRoot;
}

// The tokens are read before the parse; an error of the tokenizer is kept
// for the moment the parse reaches it. The empty token stands for an empty
// quoted token (`&&`) too: with nothing but white space after it, it ends the
// statement as the end of the text does.
void CCompiler::ReadTokens(std::string_view strStatement)
{
    std::size_t nPosition = 0;
    try {
        for (;;) {
            const std::string_view strToken = CTokenizer::ReadToken(strStatement, nPosition);
            if (strToken.empty() && strStatement.find_first_not_of(WHITE_SPACE, nPosition) == std::string_view::npos)
                return;
            m_tokens.push_back(strToken);
        }
    } catch (const CFormulaError&) {
        m_bOpenQuote = true;
    }
}

void CCompiler::Parse(CFrame& frame, CTokenSpan tokens)
{
    for (std::size_t nIndex = 0; nIndex < tokens.size(); ++nIndex) {
        const std::string_view strToken = tokens[nIndex];
        if (strToken == ",") {
            HandleComma(frame);
            continue;
        }
        const ETokenKind nKind = strToken.empty() ? TOKEN_OTHER : CTokenClassifier::ClassifyToken(strToken, frame.m_nNameSet);
        if (nKind != TOKEN_BUILTIN)
            frame.m_nPrevId = -1;
        switch (nKind) {
        case TOKEN_NAME:
            frame.m_sequence.Check(TOKEN_NAME, 0, 0);
            PushName(frame, strToken);
            break;
        case TOKEN_NUMBER:
            frame.m_sequence.Check(TOKEN_NUMBER, 0, 0);
            PushNumber(frame, strToken);
            break;
        case TOKEN_RANGE:
            frame.m_sequence.Check(TOKEN_RANGE, 0, 0);
            PushRange(frame, strToken);
            break;
        case TOKEN_BUILTIN:
            HandleBuiltin(frame, tokens, nIndex);
            break;
        default:
            throw CFormulaError(FERR_SYNTAX);
        }
    }
}

void CCompiler::HandleBuiltin(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex)
{
    const std::int32_t nNameSet = frame.m_nNameSet;
    const CBuiltinEntry* pEntry = g_catalogue.FindByName(tokens[nIndex], nNameSet);
    if (!pEntry)
        throw CFormulaError(FERR_SYNTAX);
    if (frame.m_sequence.IsUnaryMinus(pEntry->m_nId)) {
        pEntry = g_catalogue.FindById(BUILTIN_NEGATE, nNameSet);
        if (!pEntry)
            throw CFormulaError(FERR_SYNTAX);
    }
    frame.m_sequence.Check(TOKEN_BUILTIN, pEntry->m_nSyntaxClass, pEntry->m_nId);
    const std::int32_t nPrevId = frame.m_nPrevId;
    frame.m_nPrevId = pEntry->m_nId;

    switch (pEntry->m_nId) {
    case BUILTIN_OPEN:
        frame.m_operators.Push(pEntry);
        frame.m_parenHasComma.push_back(false);
        break;
    case BUILTIN_CLOSE:
        // `rand()`: an empty pair of parentheses is the absent operand of a
        // function word whose evaluation reads none, and nowhere else allowed.
        if (nPrevId == BUILTIN_OPEN) {
            frame.m_operators.Pop();
            frame.m_parenHasComma.pop_back();
            if (frame.m_operators.GetCount() == 0 || !ReadsNoOperand(frame.m_operators.Peek()))
                throw CFormulaError(FERR_SYNTAX);
            PushOperand(frame, nullptr, 0);
            break;
        }
        HandleClose(frame);
        break;
    case BUILTIN_CONDITIONAL:
        HandleConditional(frame, tokens, nIndex);
        frame.m_sequence.SetPrevious(TOKEN_BUILTIN, SYNTAX_CLOSING);
        frame.m_nPrevId = BUILTIN_CLOSE;
        break;
    default:
        if (pEntry->m_nId != BUILTIN_NEGATE) {
            while (frame.m_operators.GetCount() > 0 &&
                   frame.m_operators.Peek()->m_nPrecedence >= pEntry->m_nPrecedence)
                ReduceTop(frame);
        }
        frame.m_operators.Push(pEntry);
        break;
    }
}

// conditional -> 'if' '(' condition ',' expression ',' expression { ',' skipped } ')'
// condition   -> '(' condition ')' | piece comparison piece
void CCompiler::HandleConditional(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex)
{
    const std::size_t nOpen = nIndex + 1;
    if (nOpen >= tokens.size() || tokens[nOpen] != "(")
        throw CFormulaError(FERR_SYNTAX);
    if (frame.m_nNesting >= LIMIT_CONDITIONAL_NESTING)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    std::size_t nClose = 0;
    const std::array<CTokenSpan, 3> arguments = CConditionalSplitter::ReadArguments(tokens, nOpen, nClose);

    std::vector<std::string_view> left;
    CTokenSpan right;
    const CBuiltinEntry* pComparison =
        CConditionalSplitter::SplitCondition(CConditionalSplitter::StripParentheses(arguments[0]), left, right);
    if (!pComparison || left.empty() || right.empty())
        throw CFormulaError(FERR_SYNTAX);

    if (!m_bDryRun)
        FindOrAddVariable(m_variables, COMPILER_DEFAULT_TARGET);
    const std::array<CTokenSpan, 4> pieces = {left, right, arguments[1], arguments[2]};
    std::array<std::unique_ptr<CExprNode>, 4> trees;
    std::array<std::uint32_t, 4> depths{};
    bool bFailed = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        try {
            trees[i] = CompilePiece(pieces[i], frame.m_nNesting + 1, depths[i]);
        } catch (const CFormulaError& error) {
            if (error.m_nCode == FERR_OUT_OF_MEMORY)
                throw;
            bFailed = true;
        } catch (const CStackUnderflow&) {
            bFailed = true;
        }
    }
    if (bFailed)
        throw CFormulaError(FERR_SYNTAX);

    auto pCondition = std::make_unique<CBuiltinNode>(pComparison);
    pCondition->SetLeft(std::move(trees[0]));
    pCondition->SetRight(std::move(trees[1]));
    auto pConditional = std::make_unique<CConditionalNode>();
    pConditional->SetCondition(std::move(pCondition));
    pConditional->SetThen(std::move(trees[2]));
    pConditional->SetElse(std::move(trees[3]));
    CountNodes(2);
    const std::uint32_t nConditionDepth = std::max(depths[0], depths[1]) + 1;
    PushOperand(frame, std::move(pConditional), std::max({nConditionDepth, depths[2], depths[3]}) + 1);
    nIndex = nClose;
}

// A piece is parsed as the expression of `result = piece` in the first name
// set: after the assignment word, which it may not repeat, and one level
// below the root.
std::unique_ptr<CExprNode> CCompiler::CompilePiece(CTokenSpan tokens, std::uint32_t nNesting, std::uint32_t& nDepth)
{
    CFrame frame(NAMESET_FIRST, nNesting);
    const CBuiltinEntry* pAssign = g_catalogue.FindById(BUILTIN_ASSIGN, NAMESET_FIRST);
    if (!pAssign)
        throw CFormulaError(FERR_SYNTAX);
    frame.m_sequence.Check(TOKEN_NAME, 0, 0);
    frame.m_sequence.Check(TOKEN_BUILTIN, pAssign->m_nSyntaxClass, BUILTIN_ASSIGN);
    frame.m_nPrevId = BUILTIN_ASSIGN;
    Parse(frame, tokens);
    while (frame.m_operators.GetCount() > 0)
        ReduceTop(frame);

    // The assignment would take the top operand and the one below it, the
    // target when there is none.
    if (frame.m_operands.GetCount() == 0)
        throw CStackUnderflow();
    const std::size_t nCount = frame.m_depths.size();
    const std::uint32_t nBelow = nCount >= 2 ? frame.m_depths[nCount - 2] : 1;
    if (std::max(frame.m_depths.back(), nBelow) + 1 > LIMIT_TREE_DEPTH)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    std::unique_ptr<CExprNode> pTree = PopOperand(frame, nDepth);
    if (frame.m_operands.GetCount() > 0)
        throw CFormulaError(FERR_SYNTAX);
    return pTree;
}

// call -> FUNCTION2 '(' expression ',' expression ')'
void CCompiler::HandleComma(CFrame& frame)
{
    const CTokenSequence& sequence = frame.m_sequence;
    const bool bAfterOperand = sequence.m_nPrevKind == TOKEN_NAME || sequence.m_nPrevKind == TOKEN_NUMBER ||
                               sequence.m_nPrevKind == TOKEN_RANGE ||
                               (sequence.m_nPrevKind == TOKEN_BUILTIN && sequence.m_nPrevClass == SYNTAX_CLOSING);
    if (!bAfterOperand)
        throw CFormulaError(FERR_SYNTAX);
    while (frame.m_operators.GetCount() > 0 && frame.m_operators.Peek()->m_nId != BUILTIN_OPEN)
        ReduceTop(frame);
    if (frame.m_operators.GetCount() == 0 || frame.m_parenHasComma.empty() || frame.m_parenHasComma.back())
        throw CFormulaError(FERR_SYNTAX);
    // The first operand is complete: close its parenthesis, leaving the
    // function word on top, and open one for the second operand.
    const CBuiltinEntry* pOpen = frame.m_operators.Pop();
    if (frame.m_operators.GetCount() == 0 || !IsTwoOperandFunction(frame.m_operators.Peek()))
        throw CFormulaError(FERR_SYNTAX);
    frame.m_operators.Push(pOpen);
    frame.m_parenHasComma.back() = true;
    frame.m_sequence.SetPrevious(TOKEN_BUILTIN, SYNTAX_OPENING);
    frame.m_nPrevId = -1;
}

void CCompiler::HandleClose(CFrame& frame)
{
    for (;;) {
        const CBuiltinEntry* pTop = frame.m_operators.Peek();
        if (pTop->m_nId == BUILTIN_OPEN) {
            frame.m_operators.Pop();
            if (!frame.m_parenHasComma.empty())
                frame.m_parenHasComma.pop_back();
            return;
        }
        ReduceTop(frame);
    }
}

void CCompiler::PushName(CFrame& frame, std::string_view strToken)
{
    CVariableEntry* pEntry = m_bDryRun ? nullptr : FindOrAddVariable(m_variables, strToken);
    CountNodes(1);
    PushOperand(frame, std::make_unique<CVariableNode>(CString(strToken), pEntry), 1);
}

void CCompiler::PushNumber(CFrame& frame, std::string_view strToken)
{
    CValue value;
    value.SetDouble(CTokenClassifier::NumberValue(strToken));
    CountNodes(1);
    PushOperand(frame, std::make_unique<CConstantNode>(value), 1);
}

void CCompiler::PushRange(CFrame& frame, std::string_view strToken)
{
    CString strPrefix;
    std::int32_t nFirst = 0;
    std::int32_t nLast = 0;
    if (!CTokenClassifier::ParseRange(strToken, strPrefix, nFirst, nLast))
        throw CFormulaError(FERR_SYNTAX);
    const std::uint64_t nCells = static_cast<std::uint64_t>(nLast) - static_cast<std::uint64_t>(nFirst) + 1;
    m_nCells += nCells;
    if (m_nCells > LIMIT_RANGE_CELLS)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    CountNodes(nCells + 1);

    auto pRange = std::make_unique<CRangeNode>(CString(strToken));
    if (m_bDryRun) {
        PushOperand(frame, std::move(pRange), 2);
        return;
    }
    pRange->ReserveCells(static_cast<std::size_t>(nCells));
    m_variables.Reserve(static_cast<std::size_t>(nCells));
    CString strCell = strPrefix;
    char digits[16];
    for (std::int64_t nRow = nFirst; nRow <= nLast; ++nRow) {
        const auto result = std::to_chars(digits, digits + sizeof digits, nRow);
        strCell.resize(strPrefix.size());
        strCell.append(digits, result.ptr);
        pRange->AddCell(FindOrAddVariable(m_variables, strCell));
    }
    PushOperand(frame, std::move(pRange), 2);
}

void CCompiler::PushOperand(CFrame& frame, std::unique_ptr<CExprNode> pNode, std::uint32_t nDepth)
{
    if (nDepth > LIMIT_TREE_DEPTH)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    frame.m_depths.push_back(nDepth);
    frame.m_operands.Push(pNode.get());
    pNode.release();
}

std::unique_ptr<CExprNode> CCompiler::PopOperand(CFrame& frame, std::uint32_t& nDepth)
{
    std::unique_ptr<CExprNode> pNode(frame.m_operands.Pop());
    nDepth = frame.m_depths.back();
    frame.m_depths.pop_back();
    return pNode;
}

void CCompiler::ReduceTop(CFrame& frame)
{
    const CBuiltinEntry* pEntry = frame.m_operators.Pop();
    // A parenthesis left open here was smuggled in as a quoted token.
    if (pEntry->m_nId == BUILTIN_OPEN)
        throw CFormulaError(FERR_SYNTAX);
    auto pNode = std::make_unique<CBuiltinNode>(pEntry);
    std::uint32_t nRightDepth = 0;
    std::uint32_t nLeftDepth = 0;
    pNode->SetRight(PopOperand(frame, nRightDepth));
    if (pEntry->m_nOperands == 2)
        pNode->SetLeft(PopOperand(frame, nLeftDepth));
    CountNodes(1);
    PushOperand(frame, std::move(pNode), std::max(nLeftDepth, nRightDepth) + 1);
}

void CCompiler::CountNodes(std::uint64_t nNodes)
{
    m_nNodes += nNodes;
    if (m_nNodes > LIMIT_TREE_NODES)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
}
