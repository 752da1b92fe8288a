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

// The vectors keep their room from one build to the next: an engine that
// compiles formula after formula then builds their programs without
// allocating.
bool CDoubleProgram::Build(const CExprNode* pExpression)
{
    Clear();
    if (!pExpression || !Emit(pExpression)) {
        Clear();
        return false;
    }
    Generate();
    return true;
}

void CDoubleProgram::Clear()
{
    m_instructions.clear();
    m_code.clear();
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

// An instruction that reads a variable or a number and the arithmetic right
// after it become one, unless a jump lands on the arithmetic (it never does:
// a jump lands where an operand or the end starts, but the rule keeps the
// fusion safe on its own). Jump targets are mapped to the code's indices.
void CDoubleProgram::Generate()
{
    const std::size_t nCount = m_instructions.size();
    bool bJumps = false;
    for (const INSTRUCTION& instruction : m_instructions)
        bJumps = bJumps || instruction.nOperation == OP_JUMP_UNLESS || instruction.nOperation == OP_JUMP;
    // Only a program with jumps needs to know where they land and where each
    // instruction's code went.
    std::vector<bool> landed(bJumps ? nCount + 1 : 0, false);
    std::vector<std::size_t> codeIndex(bJumps ? nCount + 1 : 0, 0);
    for (const INSTRUCTION& instruction : m_instructions) {
        if (instruction.nOperation == OP_JUMP_UNLESS || instruction.nOperation == OP_JUMP)
            landed[instruction.nTarget] = true;
    }
    m_code.clear();
    m_code.reserve(nCount + 1);
    for (std::size_t i = 0; i < nCount; ++i) {
        const INSTRUCTION& instruction = m_instructions[i];
        if (bJumps)
            codeIndex[i] = m_code.size();
        CODE code{};
        code.nBuiltinId = instruction.nBuiltinId;
        const bool bOperand = instruction.nOperation == OP_VARIABLE || instruction.nOperation == OP_CONSTANT;
        const bool bVariable = instruction.nOperation == OP_VARIABLE;
        const INSTRUCTION* pNext =
            i + 1 < nCount && !(bJumps && landed[i + 1]) ? &m_instructions[i + 1] : nullptr;
        if (bOperand && pNext) {
            bool bFused = true;
            switch (pNext->nOperation) {
            case OP_ADD:
                code.nCode = bVariable ? CODE_ADD_VARIABLE : CODE_ADD_CONSTANT;
                break;
            case OP_SUBTRACT:
                code.nCode = bVariable ? CODE_SUBTRACT_VARIABLE : CODE_SUBTRACT_CONSTANT;
                break;
            case OP_MULTIPLY:
                code.nCode = bVariable ? CODE_MULTIPLY_VARIABLE : CODE_MULTIPLY_CONSTANT;
                break;
            case OP_DIVIDE:
                code.nCode = bVariable ? CODE_DIVIDE_VARIABLE : CODE_DIVIDE_CONSTANT;
                break;
            case OP_BINARY:
                code.nCode = bVariable ? CODE_BINARY_VARIABLE : CODE_BINARY_CONSTANT;
                break;
            case OP_UNARY:
                // A unary builtin of a number is left as it is: it is rare,
                // and the pair would need a form of its own.
                bFused = bVariable;
                code.nCode = CODE_UNARY_VARIABLE;
                break;
            default:
                bFused = false;
                break;
            }
            if (bFused) {
                code.nBuiltinId = pNext->nBuiltinId;
                if (bVariable)
                    code.pVariable = instruction.pVariable;
                else
                    code.dConstant = instruction.dConstant;
                m_code.push_back(code);
                ++i;
                if (bJumps)
                    codeIndex[i] = m_code.size() - 1;
                continue;
            }
        }
        switch (instruction.nOperation) {
        case OP_VARIABLE:
            code.nCode = CODE_VARIABLE;
            code.pVariable = instruction.pVariable;
            break;
        case OP_CONSTANT:
            code.nCode = CODE_CONSTANT;
            code.dConstant = instruction.dConstant;
            break;
        case OP_ADD:
            code.nCode = CODE_ADD;
            break;
        case OP_SUBTRACT:
            code.nCode = CODE_SUBTRACT;
            break;
        case OP_MULTIPLY:
            code.nCode = CODE_MULTIPLY;
            break;
        case OP_DIVIDE:
            code.nCode = CODE_DIVIDE;
            break;
        case OP_UNARY:
            code.nCode = CODE_UNARY;
            break;
        case OP_BINARY:
            code.nCode = CODE_BINARY;
            break;
        case OP_JUMP_UNLESS:
            code.nCode = CODE_JUMP_UNLESS;
            code.nTarget = instruction.nTarget;  // mapped below
            break;
        case OP_JUMP:
            code.nCode = CODE_JUMP;
            code.nTarget = instruction.nTarget;
            break;
        }
        m_code.push_back(code);
    }
    CODE end{};
    end.nCode = CODE_END;
    m_code.push_back(end);
    if (!bJumps)
        return;
    codeIndex[nCount] = m_code.size() - 1;
    for (CODE& code : m_code) {
        if (code.nCode == CODE_JUMP_UNLESS || code.nCode == CODE_JUMP)
            code.nTarget = codeIndex[code.nTarget];
    }
}

namespace {

// The double a variable holds, in dValue; false when it holds anything else.
inline bool ReadDouble(const CVariableEntry* pVariable, double& dValue)
{
    const CValue& value = pVariable->m_value;
    if (value.GetType() != VT_R8)
        return false;
    dValue = value.GetVariant().dblVal;
    return true;
}

}  // namespace

// The top of the stack is dTop; pTop points one past the values below it.
// The first push puts the initial, unused dTop below, so the stack holds at
// most m_nStackDepth values.
inline bool CDoubleProgram::Execute(int nAngleMode, double* pStack, double& dResult) const
{
    double* pTop = pStack;
    double dTop = 0.0;
    double dOperand;
    const CODE* const pFirst = m_code.data();
    for (const CODE* pNext = pFirst;; ++pNext) {
        switch (pNext->nCode) {
        case CODE_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            *pTop++ = dTop;
            dTop = dOperand;
            break;
        case CODE_CONSTANT:
            *pTop++ = dTop;
            dTop = pNext->dConstant;
            break;
        case CODE_ADD:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_ADD, *--pTop, dTop);
            break;
        case CODE_SUBTRACT:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_SUBTRACT, *--pTop, dTop);
            break;
        case CODE_MULTIPLY:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_MULTIPLY, *--pTop, dTop);
            break;
        case CODE_DIVIDE:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_DIVIDE, *--pTop, dTop);
            break;
        case CODE_UNARY:
            dTop = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, 0.0, dTop, nAngleMode);
            break;
        case CODE_BINARY:
            dTop = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, *--pTop, dTop, nAngleMode);
            break;
        case CODE_ADD_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_ADD, dTop, dOperand);
            break;
        case CODE_SUBTRACT_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_SUBTRACT, dTop, dOperand);
            break;
        case CODE_MULTIPLY_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_MULTIPLY, dTop, dOperand);
            break;
        case CODE_DIVIDE_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_DIVIDE, dTop, dOperand);
            break;
        case CODE_BINARY_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            dTop = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, dTop, dOperand, nAngleMode);
            break;
        case CODE_ADD_CONSTANT:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_ADD, dTop, pNext->dConstant);
            break;
        case CODE_SUBTRACT_CONSTANT:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_SUBTRACT, dTop, pNext->dConstant);
            break;
        case CODE_MULTIPLY_CONSTANT:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_MULTIPLY, dTop, pNext->dConstant);
            break;
        case CODE_DIVIDE_CONSTANT:
            dTop = CBuiltinEntry::Arithmetic(BUILTIN_DIVIDE, dTop, pNext->dConstant);
            break;
        case CODE_BINARY_CONSTANT:
            dTop = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, dTop, pNext->dConstant, nAngleMode);
            break;
        case CODE_UNARY_VARIABLE:
            if (!ReadDouble(pNext->pVariable, dOperand))
                return false;
            *pTop++ = dTop;
            dTop = CBuiltinEntry::ApplyToReals(pNext->nBuiltinId, 0.0, dOperand, nAngleMode);
            break;
        case CODE_JUMP_UNLESS: {
            const double dLeft = *--pTop;
            const double dRight = dTop;
            dTop = *--pTop;
            if (!CBuiltinEntry::CompareReals(pNext->nBuiltinId, dLeft, dRight))
                pNext = pFirst + pNext->nTarget - 1;
            break;
        }
        case CODE_JUMP:
            pNext = pFirst + pNext->nTarget - 1;
            break;
        case CODE_END:
            dResult = dTop;
            return true;
        default:
            __builtin_unreachable();  // Generate makes no other code
        }
    }
}

bool CDoubleProgram::Run(int nAngleMode, double& dResult) const
{
    if (m_code.empty())
        return false;
    std::array<double, LOCAL_STACK_DEPTH> local;
    std::vector<double> allocated;
    if (m_nStackDepth > LOCAL_STACK_DEPTH)
        allocated.resize(m_nStackDepth);
    return Execute(nAngleMode, allocated.empty() ? local.data() : allocated.data(), dResult);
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
