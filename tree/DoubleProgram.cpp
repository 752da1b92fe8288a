#include "tree/DoubleProgram.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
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

// The code keeps a builtin's id in 16 bits.
static_assert(BUILTIN_CONDITIONAL <= INT16_MAX, "every builtin id fits the code's 16 bits");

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

// The longest pattern that starts at nFirst and that no jump lands inside:
// two operands and the operation that combines them (or tests them), one
// operand and the operation that takes it as its right (or only) operand,
// or one instruction alone. Two numbers are not combined: a formula rarely
// holds a pair the compiler left unfolded.
std::size_t CDoubleProgram::Select(std::size_t nFirst, const std::vector<bool>& landed, CODE& code) const
{
    const std::size_t nCount = m_instructions.size();
    const INSTRUCTION& instruction = m_instructions[nFirst];
    code = CODE{};
    code.nBuiltinId = static_cast<std::int16_t>(instruction.nBuiltinId);
    // The code group of a combining operation, or -1.
    const auto Group = [](const INSTRUCTION& next) -> std::int32_t {
        switch (next.nOperation) {
        case OP_ADD:
            return CODE_ADD_PA;
        case OP_SUBTRACT:
            return CODE_SUBTRACT_PA;
        case OP_MULTIPLY:
            return CODE_MULTIPLY_PA;
        case OP_DIVIDE:
            return CODE_DIVIDE_PA;
        case OP_BINARY:
            return next.nBuiltinId == BUILTIN_POWER ? CODE_POWER_PA : CODE_BINARY_PA;
        case OP_JUMP_UNLESS:
            return CODE_TEST_PA;
        default:
            return -1;
        }
    };
    const auto Operand = [](const INSTRUCTION& from, OPERAND& to) {
        if (from.nOperation == OP_VARIABLE)
            to.pVariable = from.pVariable;
        else
            to.dConstant = from.dConstant;
    };
    // The code of a one-operand builtin of the top (bOfVariable false) or
    // of a variable.
    const auto UnaryCode = [](std::int32_t nId, bool bOfVariable) {
        switch (nId) {
        case BUILTIN_SQRT:
            return bOfVariable ? CODE_SQRT_V : CODE_SQRT_A;
        case BUILTIN_NEGATE:
            return bOfVariable ? CODE_NEGATE_V : CODE_NEGATE_A;
        case BUILTIN_ABS:
            return bOfVariable ? CODE_ABS_V : CODE_ABS_A;
        case BUILTIN_SIN:
            return bOfVariable ? CODE_SIN_V : CODE_SIN_A;
        case BUILTIN_COS:
            return bOfVariable ? CODE_COS_V : CODE_COS_A;
        default:
            return bOfVariable ? CODE_UNARY_V : CODE_UNARY_A;
        }
    };
    const auto Free = [&](std::size_t n) { return n < nCount && (landed.empty() || !landed[n]); };
    const auto IsOperand = [](EOperation eOperation, bool& bVariable) {
        bVariable = eOperation == OP_VARIABLE;
        return bVariable || eOperation == OP_CONSTANT;
    };

    bool bFirstVariable = false;
    if (!IsOperand(instruction.nOperation, bFirstVariable)) {
        const std::int32_t nGroup = Group(instruction);
        if (nGroup >= 0) {
            code.nCode = static_cast<ECode>(nGroup + FORM_PA);
            if (instruction.nOperation == OP_JUMP_UNLESS)
                code.nTarget = static_cast<std::uint32_t>(instruction.nTarget);
            return 1;
        }
        if (instruction.nOperation == OP_UNARY) {
            code.nCode = UnaryCode(instruction.nBuiltinId, false);
            return 1;
        }
        code.nCode = CODE_JUMP;  // OP_JUMP
        code.nTarget = static_cast<std::uint32_t>(instruction.nTarget);
        return 1;
    }

    bool bSecondVariable = false;
    if (Free(nFirst + 1) && Free(nFirst + 2) && IsOperand(m_instructions[nFirst + 1].nOperation, bSecondVariable) &&
        (bFirstVariable || bSecondVariable)) {
        const INSTRUCTION& operation = m_instructions[nFirst + 2];
        const std::int32_t nGroup = Group(operation);
        if (nGroup >= 0) {
            const EForm eForm = bFirstVariable ? (bSecondVariable ? FORM_VV : FORM_VC) : FORM_CV;
            code.nCode = static_cast<ECode>(nGroup + eForm);
            code.nBuiltinId = static_cast<std::int16_t>(operation.nBuiltinId);
            if (operation.nOperation == OP_JUMP_UNLESS)
                code.nTarget = static_cast<std::uint32_t>(operation.nTarget);
            Operand(instruction, code.first);
            Operand(m_instructions[nFirst + 1], code.second);
            return 3;
        }
    }
    if (Free(nFirst + 1)) {
        const INSTRUCTION& operation = m_instructions[nFirst + 1];
        const std::int32_t nGroup = Group(operation);
        if (nGroup >= 0) {
            code.nCode = static_cast<ECode>(nGroup + (bFirstVariable ? FORM_AV : FORM_AC));
            code.nBuiltinId = static_cast<std::int16_t>(operation.nBuiltinId);
            if (operation.nOperation == OP_JUMP_UNLESS)
                code.nTarget = static_cast<std::uint32_t>(operation.nTarget);
            Operand(instruction, code.first);
            return 2;
        }
        if (operation.nOperation == OP_UNARY && bFirstVariable) {
            code.nCode = UnaryCode(operation.nBuiltinId, true);
            code.nBuiltinId = static_cast<std::int16_t>(operation.nBuiltinId);
            Operand(instruction, code.first);
            return 2;
        }
    }
    code.nCode = bFirstVariable ? CODE_PUSH_V : CODE_PUSH_C;
    Operand(instruction, code.first);
    return 1;
}

// Each run of instructions becomes one code; jump targets are mapped from
// instructions to codes, and a jump to the end becomes the end.
void CDoubleProgram::Generate()
{
    const std::size_t nCount = m_instructions.size();
    bool bJumps = false;
    for (const INSTRUCTION& instruction : m_instructions)
        bJumps = bJumps || instruction.nOperation == OP_JUMP_UNLESS || instruction.nOperation == OP_JUMP;
    // Only a program with jumps needs to know where they land and where each
    // instruction's code went (an empty landed means no instruction is landed on).
    std::vector<bool> landed(bJumps ? nCount + 1 : 0, false);
    std::vector<std::uint32_t> codeIndex(bJumps ? nCount + 1 : 0, 0);
    for (const INSTRUCTION& instruction : m_instructions) {
        if (instruction.nOperation == OP_JUMP_UNLESS || instruction.nOperation == OP_JUMP)
            landed[instruction.nTarget] = true;
    }
    m_code.clear();
    m_code.reserve(nCount + 1);
    for (std::size_t i = 0; i < nCount;) {
        CODE code;
        const std::size_t nTaken = Select(i, landed, code);
        if (bJumps) {
            for (std::size_t k = 0; k < nTaken; ++k)
                codeIndex[i + k] = static_cast<std::uint32_t>(m_code.size());
        }
        m_code.push_back(code);
        i += nTaken;
    }
    CODE end{};
    end.nCode = CODE_END;
    m_code.push_back(end);
    if (!bJumps)
        return;
    codeIndex[nCount] = static_cast<std::uint32_t>(m_code.size() - 1);
    for (CODE& code : m_code) {
        if (code.nCode == CODE_JUMP || (code.nCode >= CODE_TEST_PA && code.nCode <= CODE_TEST_CV))
            code.nTarget = codeIndex[code.nTarget];
        if (code.nCode == CODE_JUMP && m_code[code.nTarget].nCode == CODE_END)
            code = end;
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

// The combining operations of the code groups, on their two operands.
enum ECombine {
    COMBINE_ADD,
    COMBINE_SUBTRACT,
    COMBINE_MULTIPLY,
    COMBINE_DIVIDE,
    COMBINE_POWER,
    COMBINE_BINARY,
    COMBINE_TEST
};

template <ECombine eCombine>
inline double Combine(std::int32_t nId, double dLeft, double dRight, int nAngleMode)
{
    if constexpr (eCombine == COMBINE_ADD)
        return CBuiltinEntry::Arithmetic(BUILTIN_ADD, dLeft, dRight);
    else if constexpr (eCombine == COMBINE_SUBTRACT)
        return CBuiltinEntry::Arithmetic(BUILTIN_SUBTRACT, dLeft, dRight);
    else if constexpr (eCombine == COMBINE_MULTIPLY)
        return CBuiltinEntry::Arithmetic(BUILTIN_MULTIPLY, dLeft, dRight);
    else if constexpr (eCombine == COMBINE_DIVIDE)
        return CBuiltinEntry::Arithmetic(BUILTIN_DIVIDE, dLeft, dRight);
    else if constexpr (eCombine == COMBINE_POWER)
        return CBuiltinEntry::Power(dLeft, dRight);
    else
        return CBuiltinEntry::ApplyToReals(nId, dLeft, dRight, nAngleMode);
}

}  // namespace

// The six forms of one group. A test pops what it compares: its PA form the
// two values below the top and the top itself, its A forms the top.
#define FORMULA_PROGRAM_GROUP(NAME, COMBINE)                                                                    \
    case CODE_##NAME##_PA:                                                                                      \
        if constexpr (COMBINE == COMBINE_TEST) {                                                                \
            const double dBelow = *--pTop;                                                                      \
            const bool bHolds = CBuiltinEntry::CompareReals(pCode->nBuiltinId, dBelow, dTop);                  \
            dTop = *--pTop;                                                                                     \
            if (!bHolds)                                                                                        \
                pCode = pFirst + pCode->nTarget - 1;                                                            \
        } else {                                                                                                \
            dTop = Combine<COMBINE>(pCode->nBuiltinId, *--pTop, dTop, nAngleMode);                              \
        }                                                                                                       \
        break;                                                                                                  \
    case CODE_##NAME##_AV:                                                                                      \
        if (!ReadDouble(pCode->first.pVariable, dRight))                                                        \
            return false;                                                                                       \
        if constexpr (COMBINE == COMBINE_TEST) {                                                                \
            const bool bHolds = CBuiltinEntry::CompareReals(pCode->nBuiltinId, dTop, dRight);                  \
            dTop = *--pTop;                                                                                     \
            if (!bHolds)                                                                                        \
                pCode = pFirst + pCode->nTarget - 1;                                                            \
        } else {                                                                                                \
            dTop = Combine<COMBINE>(pCode->nBuiltinId, dTop, dRight, nAngleMode);                               \
        }                                                                                                       \
        break;                                                                                                  \
    case CODE_##NAME##_AC:                                                                                      \
        if constexpr (COMBINE == COMBINE_TEST) {                                                                \
            const bool bHolds = CBuiltinEntry::CompareReals(pCode->nBuiltinId, dTop, pCode->first.dConstant);  \
            dTop = *--pTop;                                                                                     \
            if (!bHolds)                                                                                        \
                pCode = pFirst + pCode->nTarget - 1;                                                            \
        } else {                                                                                                \
            dTop = Combine<COMBINE>(pCode->nBuiltinId, dTop, pCode->first.dConstant, nAngleMode);               \
        }                                                                                                       \
        break;                                                                                                  \
    case CODE_##NAME##_VV:                                                                                      \
        if (!ReadDouble(pCode->first.pVariable, dLeft) || !ReadDouble(pCode->second.pVariable, dRight))         \
            return false;                                                                                       \
        FORMULA_PROGRAM_APPLY(COMBINE)                                                                          \
        break;                                                                                                  \
    case CODE_##NAME##_VC:                                                                                      \
        if (!ReadDouble(pCode->first.pVariable, dLeft))                                                         \
            return false;                                                                                       \
        dRight = pCode->second.dConstant;                                                                       \
        FORMULA_PROGRAM_APPLY(COMBINE)                                                                          \
        break;                                                                                                  \
    case CODE_##NAME##_CV:                                                                                      \
        if (!ReadDouble(pCode->second.pVariable, dRight))                                                       \
            return false;                                                                                       \
        dLeft = pCode->first.dConstant;                                                                         \
        FORMULA_PROGRAM_APPLY(COMBINE)                                                                          \
        break;

// Two operands read from the code: a test compares them and leaves the stack
// as it was; an operation pushes the top and puts its result there.
#define FORMULA_PROGRAM_APPLY(COMBINE)                                                                          \
    if constexpr (COMBINE == COMBINE_TEST) {                                                                    \
        if (!CBuiltinEntry::CompareReals(pCode->nBuiltinId, dLeft, dRight))                                     \
            pCode = pFirst + pCode->nTarget - 1;                                                                \
    } else {                                                                                                    \
        *pTop++ = dTop;                                                                                         \
        dTop = Combine<COMBINE>(pCode->nBuiltinId, dLeft, dRight, nAngleMode);                                  \
    }

// The top of the stack is dTop; pTop points one past the values below it.
// The first push puts the initial, unused dTop below, so the stack holds at
// most m_nStackDepth values. Stacks up to LOCAL_STACK_DEPTH deep live in this
// frame, deeper ones are allocated.
bool CDoubleProgram::Run(int nAngleMode, double& dResult) const
{
    if (m_code.empty())
        return false;
    double local[LOCAL_STACK_DEPTH];
    std::unique_ptr<double[]> allocated;
    if (m_nStackDepth > LOCAL_STACK_DEPTH) [[unlikely]]
        allocated = std::make_unique_for_overwrite<double[]>(m_nStackDepth);
    double* pTop = allocated ? allocated.get() : local;
    double dTop = 0.0;
    double dLeft;
    double dRight;
    const CODE* const pFirst = m_code.data();
    for (const CODE* pCode = pFirst;; ++pCode) {
        switch (pCode->nCode) {
            FORMULA_PROGRAM_GROUP(ADD, COMBINE_ADD)
            FORMULA_PROGRAM_GROUP(SUBTRACT, COMBINE_SUBTRACT)
            FORMULA_PROGRAM_GROUP(MULTIPLY, COMBINE_MULTIPLY)
            FORMULA_PROGRAM_GROUP(DIVIDE, COMBINE_DIVIDE)
            FORMULA_PROGRAM_GROUP(POWER, COMBINE_POWER)
            FORMULA_PROGRAM_GROUP(BINARY, COMBINE_BINARY)
            FORMULA_PROGRAM_GROUP(TEST, COMBINE_TEST)
        case CODE_PUSH_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = dRight;
            break;
        case CODE_PUSH_C:
            *pTop++ = dTop;
            dTop = pCode->first.dConstant;
            break;
        case CODE_UNARY_A:
            dTop = CBuiltinEntry::ApplyToReals(pCode->nBuiltinId, 0.0, dTop, nAngleMode);
            break;
        case CODE_UNARY_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = CBuiltinEntry::ApplyToReals(pCode->nBuiltinId, 0.0, dRight, nAngleMode);
            break;
        case CODE_SQRT_A:
            dTop = CBuiltinEntry::SquareRoot(dTop);
            break;
        case CODE_SQRT_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = CBuiltinEntry::SquareRoot(dRight);
            break;
        case CODE_NEGATE_A:
            dTop = -dTop;
            break;
        case CODE_NEGATE_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = -dRight;
            break;
        case CODE_ABS_A:
            dTop = std::fabs(dTop);
            break;
        case CODE_ABS_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = std::fabs(dRight);
            break;
        case CODE_SIN_A:
            dTop = CBuiltinEntry::Sine(dTop, nAngleMode);
            break;
        case CODE_SIN_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = CBuiltinEntry::Sine(dRight, nAngleMode);
            break;
        case CODE_COS_A:
            dTop = CBuiltinEntry::Cosine(dTop, nAngleMode);
            break;
        case CODE_COS_V:
            if (!ReadDouble(pCode->first.pVariable, dRight))
                return false;
            *pTop++ = dTop;
            dTop = CBuiltinEntry::Cosine(dRight, nAngleMode);
            break;
        case CODE_JUMP:
            pCode = pFirst + pCode->nTarget - 1;
            break;
        case CODE_END:
            dResult = dTop;
            return true;
        default:
            __builtin_unreachable();  // Select makes no other code
        }
    }
}

#undef FORMULA_PROGRAM_APPLY
#undef FORMULA_PROGRAM_GROUP

CString CDoubleProgram::GetListing() const
{
    CString strListing;
    for (const INSTRUCTION& instruction : m_instructions) {
        if (!strListing.empty())
            strListing += "; ";
        switch (instruction.nOperation) {
        case OP_VARIABLE:
            strListing.append("var ").append(instruction.pVariable->GetName());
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
