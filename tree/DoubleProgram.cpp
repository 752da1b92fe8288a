#include "tree/DoubleProgram.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinTable.h"
#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/ConstantNode.h"
#include "tree/VariableNode.h"
#include "variables/VariableEntry.h"

namespace {

// Stacks up to this deep live in the running call's frame; deeper ones (a
// formula nested more than this many levels on its right) are allocated.
constexpr std::size_t LOCAL_STACK_DEPTH = 64;

// How a listing names a builtin: by the word of its first catalogue row,
// except the prefix minus, whose word is the minus of subtraction; an id
// without a row by its number.
std::string ListingWord(std::int32_t nId)
{
    if (nId == BUILTIN_NEGATE)
        return "neg";
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        if (row.nId == nId)
            return row.szName;
    }
    return std::to_string(nId);
}

// The shortest text that reads back as the same double.
std::string NumberText(double d)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

bool CDoubleProgram::Build(const CExprNode* pExpression)
{
    Clear();
    if (!pExpression || !Emit(pExpression)) {
        Clear();
        return false;
    }
    m_instructions.shrink_to_fit();
    return true;
}

void CDoubleProgram::Clear()
{
    m_instructions.clear();
    m_nStackDepth = 0;
    m_nStackNow = 0;
}

void CDoubleProgram::Append(const INSTRUCTION& instruction, std::ptrdiff_t nStackChange)
{
    m_instructions.push_back(instruction);
    m_nStackNow = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_nStackNow) + nStackChange);
    m_nStackDepth = std::max(m_nStackDepth, m_nStackNow);
}

// Operands come first, left before right, as the tree evaluates them. A node
// that the tree would evaluate to anything but a double on double operands
// (an empty operand slot, a text constant, an unbound variable, a range, a
// builtin outside the double ones) makes the whole program impossible.
bool CDoubleProgram::Emit(const CExprNode* pNode)
{
    INSTRUCTION instruction{};
    const ENodeKind eKind = pNode->GetKind();
    if (eKind == NODE_VARIABLE) {
        const auto* pVariable = static_cast<const CVariableNode*>(pNode);
        if (!pVariable->GetVariable())
            return false;
        instruction.nOperation = OP_VARIABLE;
        instruction.pVariable = pVariable->GetVariable();
        Append(instruction, 1);
        return true;
    }
    if (eKind == NODE_CONSTANT) {
        const auto* pConstant = static_cast<const CConstantNode*>(pNode);
        if (pConstant->GetValue().GetType() != VT_R8)
            return false;
        instruction.nOperation = OP_CONSTANT;
        instruction.dConstant = pConstant->GetValue().GetVariant().dblVal;
        Append(instruction, 1);
        return true;
    }
    if (eKind == NODE_CONDITIONAL) {
        const auto* pConditional = static_cast<const CConditionalNode*>(pNode);
        return EmitConditional(pConditional->GetCondition(), pConditional->GetThen(), pConditional->GetElse());
    }
    if (eKind != NODE_BUILTIN)
        return false;
    const auto* pBuiltin = static_cast<const CBuiltinNode*>(pNode);
    if (!pBuiltin->GetEntry() || !pBuiltin->GetRight())
        return false;
    const std::int32_t nId = pBuiltin->GetEntry()->m_nId;
    const BUILTIN_TRAITS& traits = BuiltinTraits(nId);
    if (traits.nOnDoubles != ON_DOUBLES_VALUE)
        return false;
    if (traits.nOperands == 1) {
        // The tree would evaluate a left operand that the builtin ignores.
        if (pBuiltin->GetLeft() || !Emit(pBuiltin->GetRight()))
            return false;
        instruction.nOperation = OP_UNARY;
        instruction.nBuiltinId = nId;
        Append(instruction, 0);
        return true;
    }
    if (!pBuiltin->GetLeft() || !Emit(pBuiltin->GetLeft()) || !Emit(pBuiltin->GetRight()))
        return false;
    switch (nId) {
    case BUILTIN_ADD:
        instruction.nOperation = OP_ADD;
        break;
    case BUILTIN_SUBTRACT:
        instruction.nOperation = OP_SUBTRACT;
        break;
    case BUILTIN_MULTIPLY:
        instruction.nOperation = OP_MULTIPLY;
        break;
    case BUILTIN_DIVIDE:
        instruction.nOperation = OP_DIVIDE;
        break;
    default:
        instruction.nOperation = OP_BINARY;
        instruction.nBuiltinId = nId;
        break;
    }
    Append(instruction, -1);
    return true;
}

// condition operands, JUMP_UNLESS else, then, JUMP end, else: end. Only a
// comparison of two doubles is accepted as the condition; any other value
// would be read as a 32-bit integer, which the program does not model.
bool CDoubleProgram::EmitConditional(const CExprNode* pCondition, const CExprNode* pThen, const CExprNode* pElse)
{
    if (!pCondition || pCondition->GetKind() != NODE_BUILTIN)
        return false;
    const auto* pComparison = static_cast<const CBuiltinNode*>(pCondition);
    if (!pThen || !pElse || !pComparison->GetEntry() ||
        BuiltinTraits(pComparison->GetEntry()->m_nId).nOnDoubles != ON_DOUBLES_TEST || !pComparison->GetLeft() ||
        !pComparison->GetRight())
        return false;
    if (!Emit(pComparison->GetLeft()) || !Emit(pComparison->GetRight()))
        return false;
    INSTRUCTION test{};
    test.nOperation = OP_JUMP_UNLESS;
    test.nBuiltinId = pComparison->GetEntry()->m_nId;
    const std::size_t nTest = m_instructions.size();
    Append(test, -2);

    const std::size_t nStackAtBranch = m_nStackNow;
    if (!Emit(pThen))
        return false;
    INSTRUCTION skip{};
    skip.nOperation = OP_JUMP;
    const std::size_t nSkip = m_instructions.size();
    Append(skip, 0);

    // The else branch starts from the stack the then branch started from.
    m_nStackNow = nStackAtBranch;
    m_instructions[nTest].nTarget = m_instructions.size();
    if (!Emit(pElse))
        return false;
    m_instructions[nSkip].nTarget = m_instructions.size();
    return true;
}

bool CDoubleProgram::Run(int nAngleMode, double& dResult) const
{
    if (m_instructions.empty())
        return false;
    if (m_nStackDepth <= LOCAL_STACK_DEPTH) {
        std::array<double, LOCAL_STACK_DEPTH> stack;
        return Execute(nAngleMode, stack.data(), dResult);
    }
    std::vector<double> stack(m_nStackDepth);
    return Execute(nAngleMode, stack.data(), dResult);
}

// pTop points one past the top of the stack.
bool CDoubleProgram::Execute(int nAngleMode, double* pStack, double& dResult) const
{
    double* pTop = pStack;
    const INSTRUCTION* const pFirst = m_instructions.data();
    const INSTRUCTION* const pEnd = pFirst + m_instructions.size();
    for (const INSTRUCTION* pNext = pFirst; pNext != pEnd; ++pNext) {
        switch (pNext->nOperation) {
        case OP_VARIABLE: {
            const CValue& value = pNext->pVariable->m_value;
            if (value.GetType() != VT_R8)
                return false;
            *pTop++ = value.GetVariant().dblVal;
            break;
        }
        case OP_CONSTANT:
            *pTop++ = pNext->dConstant;
            break;
        case OP_ADD:
            --pTop;
            pTop[-1] = CBuiltinEntry::Arithmetic(BUILTIN_ADD, pTop[-1], pTop[0]);
            break;
        case OP_SUBTRACT:
            --pTop;
            pTop[-1] = CBuiltinEntry::Arithmetic(BUILTIN_SUBTRACT, pTop[-1], pTop[0]);
            break;
        case OP_MULTIPLY:
            --pTop;
            pTop[-1] = CBuiltinEntry::Arithmetic(BUILTIN_MULTIPLY, pTop[-1], pTop[0]);
            break;
        case OP_DIVIDE:
            --pTop;
            pTop[-1] = CBuiltinEntry::Arithmetic(BUILTIN_DIVIDE, pTop[-1], pTop[0]);
            break;
        case OP_UNARY:
            pTop[-1] = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, 0.0, pTop[-1], nAngleMode);
            break;
        case OP_BINARY:
            --pTop;
            pTop[-1] = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, pTop[-1], pTop[0], nAngleMode);
            break;
        case OP_JUMP_UNLESS:
            pTop -= 2;
            if (!CBuiltinEntry::CompareReals(pNext->nBuiltinId, pTop[0], pTop[1]))
                pNext = pFirst + pNext->nTarget - 1;
            break;
        case OP_JUMP:
            pNext = pFirst + pNext->nTarget - 1;
            break;
        }
    }
    dResult = pTop[-1];
    return true;
}

CString CDoubleProgram::GetListing() const
{
    CString strListing;
    for (const INSTRUCTION& instruction : m_instructions) {
        if (!strListing.empty())
            strListing += "; ";
        switch (instruction.nOperation) {
        case OP_VARIABLE:
            strListing.append("var ").append(instruction.pVariable->m_strName);
            break;
        case OP_CONSTANT:
            strListing.append("num ").append(NumberText(instruction.dConstant));
            break;
        case OP_ADD:
            strListing += "add";
            break;
        case OP_SUBTRACT:
            strListing += "sub";
            break;
        case OP_MULTIPLY:
            strListing += "mul";
            break;
        case OP_DIVIDE:
            strListing += "div";
            break;
        case OP_UNARY:
        case OP_BINARY:
            strListing += ListingWord(instruction.nBuiltinId);
            break;
        case OP_JUMP_UNLESS:
            strListing += "unless ";
            strListing += ListingWord(instruction.nBuiltinId);
            strListing.append(" ").append(std::to_string(instruction.nTarget));
            break;
        case OP_JUMP:
            strListing.append("goto ").append(std::to_string(instruction.nTarget));
            break;
        }
    }
    return strListing;
}
