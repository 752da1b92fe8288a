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
// two-operand function word: `f(a, b)` compiles as `(a)f(b)` does.
//
// Nothing here recurses on the text, so nesting costs no stack; the depth and
// size of the tree being built are tracked and bounded instead.
#include "compiler/Compiler.h"

#include <algorithm>
#include <charconv>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "compiler/ConditionalCompiler.h"
#include "compiler/TokenClassifier.h"
#include "compiler/Tokenizer.h"
#include "engine/EngineLimits.h"
#include "engine/FormulaEngine.h"
#include "tree/BuiltinNode.h"
#include "tree/ConstantNode.h"
#include "tree/RangeNode.h"
#include "tree/TreeMeasure.h"
#include "tree/VariableNode.h"
#include "values/FormulaError.h"

namespace {

// The engine's entry of that name, created (without a value) when new.
CVariableEntry* FindOrAddVariable(CVariableTable& table, const CString& strName)
{
    if (CVariableEntry* pEntry = table.Find(strName))
        return pEntry;
    auto pEntry = std::make_unique<CVariableEntry>(strName);
    CVariableEntry* pAdded = pEntry.get();
    table.Add(std::move(pEntry));
    return pAdded;
}

bool IsTwoOperandFunction(const CBuiltinEntry* pEntry)
{
    return pEntry && pEntry->m_nSyntaxClass == SYNTAX_FUNCTION && pEntry->m_nOperands == 2;
}

}  // namespace

CCompiler::CCompiler(CFormulaEngine& engine) : m_engine(engine) {}

CCompiler::~CCompiler()
{
    while (m_operands.GetCount() > 0)
        delete m_operands.Pop();
}

// statement -> NAME '=' expression | '=' expression
CString CCompiler::PrepareStatement(std::string_view strText) const
{
    const std::int32_t nNameSet = m_engine.m_nNameSet;
    std::size_t nPosition = 0;
    const CString strFirst = CTokenizer::NextToken(strText, nPosition);
    const int nFirstKind = CTokenClassifier::ClassifyToken(strFirst, nNameSet);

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

    const CString strStatement = PrepareStatement(strText);
    const std::int32_t nNameSet = m_engine.m_nNameSet;
    std::size_t nPosition = 0;
    for (CString strToken = CTokenizer::NextToken(strStatement, nPosition); !strToken.empty();
         strToken = CTokenizer::NextToken(strStatement, nPosition)) {
        if (strToken == ",") {
            HandleComma();
            continue;
        }
        const int nKind = CTokenClassifier::ClassifyToken(strToken, nNameSet);
        if (nKind != TOKEN_BUILTIN)
            m_nPrevId = -1;
        switch (nKind) {
        case TOKEN_NAME:
            m_sequence.Check(TOKEN_NAME, 0, 0);
            PushName(strToken);
            break;
        case TOKEN_NUMBER:
            m_sequence.Check(TOKEN_NUMBER, 0, 0);
            PushNumber(strToken);
            break;
        case TOKEN_RANGE:
            m_sequence.Check(TOKEN_RANGE, 0, 0);
            PushRange(strToken);
            break;
        case TOKEN_BUILTIN:
            HandleBuiltin(strToken, strStatement, nPosition);
            break;
        default:
            throw CFormulaError(FERR_SYNTAX);
        }
    }

    // The empty token also stands for an empty quoted token (`&&`); only at
    // the end of the text does it mean the statement is complete.
    if (strStatement.find_first_not_of(" \t\n\v\f\r", nPosition) != CString::npos)
        throw CFormulaError(FERR_SYNTAX);
    while (m_operators.GetCount() > 0)
        ReduceTop();
    std::uint32_t nDepth = 0;
    std::unique_ptr<CExprNode> pRoot = PopOperand(nDepth);
    if (m_operands.GetCount() > 0 || !pRoot || pRoot->GetKind() != NODE_BUILTIN)
        throw CFormulaError(FERR_SYNTAX);
    const auto* pAssign = static_cast<const CBuiltinNode*>(pRoot.get());
    if (pAssign->GetBuiltinId() != BUILTIN_ASSIGN || !pAssign->GetLeft() ||
        pAssign->GetLeft()->GetKind() != NODE_VARIABLE)
        throw CFormulaError(FERR_SYNTAX);
    return pRoot;
}

void CCompiler::HandleBuiltin(const CString& strToken, std::string_view strStatement, std::size_t& nPosition)
{
    const std::int32_t nNameSet = m_engine.m_nNameSet;
    const CBuiltinEntry* pEntry = g_catalogue.FindByName(strToken, nNameSet);
    if (!pEntry)
        throw CFormulaError(FERR_SYNTAX);
    if (m_sequence.IsUnaryMinus(pEntry->m_nId)) {
        pEntry = g_catalogue.FindById(BUILTIN_NEGATE, nNameSet);
        if (!pEntry)
            throw CFormulaError(FERR_SYNTAX);
    }
    m_sequence.Check(TOKEN_BUILTIN, pEntry->m_nSyntaxClass, pEntry->m_nId);
    const std::int32_t nPrevId = m_nPrevId;
    m_nPrevId = pEntry->m_nId;

    switch (pEntry->m_nId) {
    case BUILTIN_OPEN:
        m_operators.Push(pEntry);
        m_parenHasComma.push_back(false);
        break;
    case BUILTIN_CLOSE:
        // `f()`: an empty pair of parentheses is the absent operand of the
        // function word before it, and nowhere else allowed.
        if (nPrevId == BUILTIN_OPEN) {
            m_operators.Pop();
            m_parenHasComma.pop_back();
            if (m_operators.GetCount() == 0 || m_operators.Peek()->m_nSyntaxClass != SYNTAX_FUNCTION)
                throw CFormulaError(FERR_SYNTAX);
            PushOperand(nullptr, 0);
            break;
        }
        HandleClose();
        break;
    case BUILTIN_CONDITIONAL: {
        if (CTokenizer::NextToken(strStatement, nPosition) != "(")
            throw CFormulaError(FERR_SYNTAX);
        const CString strArguments = CTokenizer::ReadGroup(strStatement, nPosition);
        std::unique_ptr<CExprNode> pConditional =
            CConditionalCompiler::CompileConditional(m_engine, strArguments);
        const std::uint32_t nDepth = CTreeMeasure::Depth(pConditional.get());
        CountNodes(CTreeMeasure::CountNodes(pConditional.get()));
        PushOperand(std::move(pConditional), nDepth);
        m_sequence.SetPrevious(TOKEN_BUILTIN, SYNTAX_CLOSING);
        m_nPrevId = BUILTIN_CLOSE;
        break;
    }
    default:
        if (pEntry->m_nId != BUILTIN_NEGATE) {
            while (m_operators.GetCount() > 0 && m_operators.Peek()->m_nPrecedence >= pEntry->m_nPrecedence)
                ReduceTop();
        }
        m_operators.Push(pEntry);
        break;
    }
}

// call -> FUNCTION2 '(' expression ',' expression ')'
void CCompiler::HandleComma()
{
    const bool bAfterOperand = m_sequence.m_nPrevKind == TOKEN_NAME || m_sequence.m_nPrevKind == TOKEN_NUMBER ||
                               m_sequence.m_nPrevKind == TOKEN_RANGE ||
                               (m_sequence.m_nPrevKind == TOKEN_BUILTIN && m_sequence.m_nPrevClass == SYNTAX_CLOSING);
    if (!bAfterOperand)
        throw CFormulaError(FERR_SYNTAX);
    while (m_operators.GetCount() > 0 && m_operators.Peek()->m_nId != BUILTIN_OPEN)
        ReduceTop();
    if (m_operators.GetCount() == 0 || m_parenHasComma.empty() || m_parenHasComma.back())
        throw CFormulaError(FERR_SYNTAX);
    // The first operand is complete: close its parenthesis, leaving the
    // function word on top, and open one for the second operand.
    const CBuiltinEntry* pOpen = m_operators.Pop();
    if (m_operators.GetCount() == 0 || !IsTwoOperandFunction(m_operators.Peek()))
        throw CFormulaError(FERR_SYNTAX);
    m_operators.Push(pOpen);
    m_parenHasComma.back() = true;
    m_sequence.SetPrevious(TOKEN_BUILTIN, SYNTAX_OPENING);
    m_nPrevId = -1;
}

void CCompiler::HandleClose()
{
    for (;;) {
        const CBuiltinEntry* pTop = m_operators.Peek();
        if (pTop->m_nId == BUILTIN_OPEN) {
            m_operators.Pop();
            if (!m_parenHasComma.empty())
                m_parenHasComma.pop_back();
            return;
        }
        ReduceTop();
    }
}

void CCompiler::PushName(const CString& strToken)
{
    CVariableEntry* pEntry = FindOrAddVariable(m_engine.m_variables, strToken);
    CountNodes(1);
    PushOperand(std::make_unique<CVariableNode>(strToken, pEntry), 1);
}

void CCompiler::PushNumber(const CString& strToken)
{
    CValue value;
    value.SetDouble(CTokenClassifier::NumberValue(strToken));
    CountNodes(1);
    PushOperand(std::make_unique<CConstantNode>(value), 1);
}

void CCompiler::PushRange(const CString& strToken)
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

    auto pRange = std::make_unique<CRangeNode>(strToken);
    pRange->ReserveCells(static_cast<std::size_t>(nCells));
    m_engine.m_variables.Reserve(static_cast<std::size_t>(nCells));
    CString strCell = strPrefix;
    char digits[16];
    for (std::int64_t nRow = nFirst; nRow <= nLast; ++nRow) {
        const auto result = std::to_chars(digits, digits + sizeof digits, nRow);
        strCell.resize(strPrefix.size());
        strCell.append(digits, result.ptr);
        pRange->AddCell(FindOrAddVariable(m_engine.m_variables, strCell));
    }
    PushOperand(std::move(pRange), 2);
}

void CCompiler::PushOperand(std::unique_ptr<CExprNode> pNode, std::uint32_t nDepth)
{
    if (nDepth > LIMIT_TREE_DEPTH)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
    m_depths.push_back(nDepth);
    m_operands.Push(pNode.get());
    pNode.release();
}

std::unique_ptr<CExprNode> CCompiler::PopOperand(std::uint32_t& nDepth)
{
    std::unique_ptr<CExprNode> pNode(m_operands.Pop());
    nDepth = m_depths.back();
    m_depths.pop_back();
    return pNode;
}

void CCompiler::ReduceTop()
{
    const CBuiltinEntry* pEntry = m_operators.Pop();
    // A parenthesis left open here was smuggled in as a quoted token.
    if (pEntry->m_nId == BUILTIN_OPEN)
        throw CFormulaError(FERR_SYNTAX);
    auto pNode = std::make_unique<CBuiltinNode>(pEntry);
    std::uint32_t nRightDepth = 0;
    std::uint32_t nLeftDepth = 0;
    pNode->SetRight(PopOperand(nRightDepth));
    if (pEntry->m_nOperands == 2)
        pNode->SetLeft(PopOperand(nLeftDepth));
    CountNodes(1);
    PushOperand(std::move(pNode), std::max(nLeftDepth, nRightDepth) + 1);
}

void CCompiler::CountNodes(std::uint64_t nNodes)
{
    m_nNodes += nNodes;
    if (m_nNodes > LIMIT_TREE_NODES)
        throw CFormulaError(FERR_OUT_OF_MEMORY);
}
