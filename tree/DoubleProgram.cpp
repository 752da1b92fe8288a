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
    m_bExcluding = false;
    return BuildFrom(pExpression) == BUILD_DONE;
}

CDoubleProgram::EBuildOutcome CDoubleProgram::BuildExcluding(const CExprNode* pExpression, std::string_view strName)
{
    m_strExcluded = strName;
    m_bExcluding = true;
    const EBuildOutcome eOutcome = BuildFrom(pExpression);
    m_bExcluding = false;
    return eOutcome;
}

CDoubleProgram::EBuildOutcome CDoubleProgram::BuildFrom(const CExprNode* pExpression)
{
    Clear();
    m_bReadsExcluded = false;
    if (!pExpression || !Emit(pExpression)) {
        Clear();
        return m_bReadsExcluded ? BUILD_READS_NAME : BUILD_IMPOSSIBLE;
    }
    FinishCode();
    return BUILD_DONE;
}

void CDoubleProgram::Clear()
{
    m_instructions.Clear();
    m_code.Clear();
    m_nStackDepth = 0;
    m_nStackNow = 0;
    m_bLandNext = false;
    m_bJumps = false;
    m_nLandedCode = SIZE_MAX;
}

void CDoubleProgram::Append(const INSTRUCTION& instruction, std::ptrdiff_t nStackChange)
{
    m_instructions.Append(instruction);
    m_nStackNow = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_nStackNow) + nStackChange);
    m_nStackDepth = std::max(m_nStackDepth, m_nStackNow);
    AppendCode(instruction);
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
        if (m_bExcluding && SameText(pVariable->GetName(), m_strExcluded)) {
            m_bReadsExcluded = true;
            return false;
        }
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
    const std::size_t nTest = m_instructions.GetCount();
    Append(test, -2);
    const std::size_t nTestCode = m_code.GetCount() - 1;

    const std::size_t nStackAtBranch = m_nStackNow;
    if (!Emit(pThen))
        return false;
    INSTRUCTION skip{};
    skip.nOperation = OP_JUMP;
    const std::size_t nSkip = m_instructions.GetCount();
    Append(skip, 0);
    const std::size_t nSkipCode = m_code.GetCount() - 1;

    // The else branch starts from the stack the then branch started from.
    // A jump's code goes to the code that its target instruction begins,
    // the next one made.
    m_nStackNow = nStackAtBranch;
    m_instructions[nTest].nTarget = m_instructions.GetCount();
    m_code[nTestCode].nTarget = static_cast<std::uint32_t>(m_code.GetCount());
    LandNext();
    if (!Emit(pElse))
        return false;
    m_instructions[nSkip].nTarget = m_instructions.GetCount();
    m_code[nSkipCode].nTarget = static_cast<std::uint32_t>(m_code.GetCount());
    LandNext();
    return true;
}

// An operation's code takes in the operands pushed just before it, as
// reading the instructions from the first would group them: two operands and
// the operation that combines them (or tests them), one operand and the
// operation that takes it as its right (or only) operand, or the operation
// alone. Nothing is taken in across a jump's target: an operation that is
// one stands alone, and an operand that is one may only be the first of the
// two. Two numbers are not combined: a formula rarely holds a pair the
// compiler left unfolded.
void CDoubleProgram::AppendCode(const INSTRUCTION& instruction)
{
    const bool bLanded = m_bLandNext;
    m_bLandNext = false;
    if (bLanded)
        m_nLandedCode = m_code.GetCount();
    CODE code{};
    code.nBuiltinId = static_cast<std::int16_t>(instruction.nBuiltinId);
    if (instruction.nOperation == OP_VARIABLE || instruction.nOperation == OP_CONSTANT) {
        if (instruction.nOperation == OP_VARIABLE) {
            code.nCode = CODE_PUSH_V;
            code.first.pVariable = instruction.pVariable;
        } else {
            code.nCode = CODE_PUSH_C;
            code.first.dConstant = instruction.dConstant;
        }
        m_code.Append(code);
        return;
    }
    // The pushes just made that the operation may take in: the last code,
    // and the one before it when the last began no jump's target.
    const std::size_t nCodes = m_code.GetCount();
    const CODE* pLast = !bLanded && nCodes >= 1 ? &m_code[nCodes - 1] : nullptr;
    const bool bLastPush = pLast && (pLast->nCode == CODE_PUSH_V || pLast->nCode == CODE_PUSH_C);
    const CODE* pBefore = bLastPush && nCodes >= 2 && m_nLandedCode != nCodes - 1 ? &m_code[nCodes - 2] : nullptr;
    const bool bBeforePush = pBefore && (pBefore->nCode == CODE_PUSH_V || pBefore->nCode == CODE_PUSH_C);

    std::int32_t nGroup = -1;
    switch (instruction.nOperation) {
    case OP_VARIABLE:
    case OP_CONSTANT:
        break;
    case OP_UNARY: {
        // The most frequent one-operand builtins run without a call of
        // ApplyToReals: the square root, the prefix minus, the absolute
        // value, the sine and the cosine.
        const bool bOfVariable = bLastPush && pLast->nCode == CODE_PUSH_V;
        switch (instruction.nBuiltinId) {
        case BUILTIN_SQRT:
            code.nCode = bOfVariable ? CODE_SQRT_V : CODE_SQRT_A;
            break;
        case BUILTIN_NEGATE:
            code.nCode = bOfVariable ? CODE_NEGATE_V : CODE_NEGATE_A;
            break;
        case BUILTIN_ABS:
            code.nCode = bOfVariable ? CODE_ABS_V : CODE_ABS_A;
            break;
        case BUILTIN_SIN:
            code.nCode = bOfVariable ? CODE_SIN_V : CODE_SIN_A;
            break;
        case BUILTIN_COS:
            code.nCode = bOfVariable ? CODE_COS_V : CODE_COS_A;
            break;
        default:
            code.nCode = bOfVariable ? CODE_UNARY_V : CODE_UNARY_A;
            break;
        }
        if (bOfVariable) {
            code.first = pLast->first;
            m_code.DropLast();
        }
        break;
    }
    case OP_JUMP:
        code.nCode = CODE_JUMP;  // its target is set when known
        break;
    case OP_ADD:
        nGroup = CODE_ADD_PA;
        break;
    case OP_SUBTRACT:
        nGroup = CODE_SUBTRACT_PA;
        break;
    case OP_MULTIPLY:
        nGroup = CODE_MULTIPLY_PA;
        break;
    case OP_DIVIDE:
        nGroup = CODE_DIVIDE_PA;
        break;
    case OP_BINARY:
        nGroup = instruction.nBuiltinId == BUILTIN_POWER ? CODE_POWER_PA : CODE_BINARY_PA;
        break;
    case OP_JUMP_UNLESS:
        nGroup = CODE_TEST_PA;  // its target is set when known
        break;
    }
    if (nGroup >= 0) {
        const bool bLastVariable = bLastPush && pLast->nCode == CODE_PUSH_V;
        const bool bBeforeVariable = bBeforePush && pBefore->nCode == CODE_PUSH_V;
        if (bBeforePush && (bBeforeVariable || bLastVariable)) {
            const EForm eForm = bBeforeVariable ? (bLastVariable ? FORM_VV : FORM_VC) : FORM_CV;
            code.nCode = static_cast<ECode>(nGroup + eForm);
            code.first = pBefore->first;
            code.second = pLast->first;
            m_code.DropLast();
            m_code.DropLast();
        } else if (bLastPush) {
            code.nCode = static_cast<ECode>(nGroup + (bLastVariable ? FORM_AV : FORM_AC));
            code.first = pLast->first;
            m_code.DropLast();
        } else if (!bLanded && nCodes >= 1 && FuseIntoLast(nGroup)) {
            return;
        } else {
            code.nCode = static_cast<ECode>(nGroup + FORM_PA);
        }
    }
    m_code.Append(code);
}

// An operator of the top and a value the last code computed from operands
// of its own is that code, fused: "a + c / d" is one code, with nothing
// pushed or popped. The last code must end right before the operator, which
// no jump may land on; the caller checks the landing.
bool CDoubleProgram::FuseIntoLast(std::int32_t nGroup)
{
    static_assert(CODE_POWER_PA == CODE_ADD_PA + 4 * 6 && CODE_COS_V == CODE_SQRT_V + 2 * FUSED_COS,
                  "the fused codes are numbered from the order of the plain ones");
    if (nGroup > CODE_DIVIDE_PA)
        return false;
    CODE& last = m_code[m_code.GetCount() - 1];
    std::int32_t nInner = -1;
    if (last.nCode <= CODE_POWER_CV) {
        const std::int32_t nForm = last.nCode % 6;
        if (nForm >= FORM_VV)
            nInner = 3 * (last.nCode / 6) + (nForm - FORM_VV);
    } else if (last.nCode >= CODE_SQRT_V && last.nCode <= CODE_COS_V && (last.nCode - CODE_SQRT_V) % 2 == 0) {
        nInner = 15 + (last.nCode - CODE_SQRT_V) / 2;
    }
    if (nInner < 0)
        return false;
    last.nCode = FusedCode(nGroup / 6, nInner);
    return true;
}

void CDoubleProgram::FinishCode()
{
    CODE end{};
    end.nCode = CODE_END;
    m_code.Append(end);
    if (!m_bJumps)
        return;
    // A jump goes forward only, so the code it lands on is still as made.
    for (std::size_t i = 0; i < m_code.GetCount(); ++i) {
        if (m_code[i].nCode == CODE_JUMP && m_code[m_code[i].nTarget].nCode == CODE_END)
            m_code[i] = end;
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

// How one code hands over to the next. With GCC and clang every code ends in
// its own jump through a table of the codes' labels (a GNU extension), so the
// processor predicts each code's successor from where it stands and a
// dispatch costs four instructions; elsewhere the codes are the cases of one
// switch in a loop.
#if defined(__GNUC__)
#define FORMULA_PROGRAM_THREADED 1
#define FORMULA_PROGRAM_CASE(NAME, VALUE) LABEL_##NAME:
#define FORMULA_PROGRAM_NEXT  \
    {                         \
        ++pCode;              \
        goto* LABELS[pCode->nCode]; \
    }
#else
#define FORMULA_PROGRAM_THREADED 0
#define FORMULA_PROGRAM_CASE(NAME, VALUE) case VALUE:
#define FORMULA_PROGRAM_NEXT continue
#endif
#define FORMULA_PROGRAM_CODE(CODE) FORMULA_PROGRAM_CASE(CODE, CODE)

// The six forms of one group. A test pops what it compares: its PA form the
// two values below the top and the top itself, its A forms the top.
#define FORMULA_PROGRAM_GROUP(NAME, COMBINE)                                                                    \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_PA)                                                                      \
    if constexpr (COMBINE == COMBINE_TEST) {                                                                    \
        const double dBelow = *--pTop;                                                                          \
        const bool bHolds = CBuiltinEntry::CompareReals(pCode->nBuiltinId, dBelow, dTop);                      \
        dTop = *--pTop;                                                                                         \
        if (!bHolds)                                                                                            \
            pCode = pFirst + pCode->nTarget - 1;                                                                \
    } else {                                                                                                    \
        dTop = Combine<COMBINE>(pCode->nBuiltinId, *--pTop, dTop, nAngleMode);                                  \
    }                                                                                                           \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_AV)                                                                      \
    if (!ReadDouble(pCode->first.pVariable, dRight))                                                            \
        return false;                                                                                           \
    if constexpr (COMBINE == COMBINE_TEST) {                                                                    \
        const bool bHolds = CBuiltinEntry::CompareReals(pCode->nBuiltinId, dTop, dRight);                      \
        dTop = *--pTop;                                                                                         \
        if (!bHolds)                                                                                            \
            pCode = pFirst + pCode->nTarget - 1;                                                                \
    } else {                                                                                                    \
        dTop = Combine<COMBINE>(pCode->nBuiltinId, dTop, dRight, nAngleMode);                                   \
    }                                                                                                           \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_AC)                                                                      \
    if constexpr (COMBINE == COMBINE_TEST) {                                                                    \
        const bool bHolds = CBuiltinEntry::CompareReals(pCode->nBuiltinId, dTop, pCode->first.dConstant);      \
        dTop = *--pTop;                                                                                         \
        if (!bHolds)                                                                                            \
            pCode = pFirst + pCode->nTarget - 1;                                                                \
    } else {                                                                                                    \
        dTop = Combine<COMBINE>(pCode->nBuiltinId, dTop, pCode->first.dConstant, nAngleMode);                   \
    }                                                                                                           \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_VV)                                                                      \
    if (!ReadDouble(pCode->first.pVariable, dLeft) || !ReadDouble(pCode->second.pVariable, dRight))             \
        return false;                                                                                           \
    FORMULA_PROGRAM_APPLY(COMBINE)                                                                              \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_VC)                                                                      \
    if (!ReadDouble(pCode->first.pVariable, dLeft))                                                             \
        return false;                                                                                           \
    dRight = pCode->second.dConstant;                                                                           \
    FORMULA_PROGRAM_APPLY(COMBINE)                                                                              \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_CV)                                                                      \
    if (!ReadDouble(pCode->second.pVariable, dRight))                                                           \
        return false;                                                                                           \
    dLeft = pCode->first.dConstant;                                                                             \
    FORMULA_PROGRAM_APPLY(COMBINE)                                                                              \
    FORMULA_PROGRAM_NEXT;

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

// The two forms of a one-operand builtin, VALUE of dRight: of the top (A),
// and of a variable, pushing the top first (V).
#define FORMULA_PROGRAM_UNARY(NAME, VALUE)                                                                      \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_A)                                                                       \
    dRight = dTop;                                                                                              \
    dTop = VALUE;                                                                                               \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CODE(CODE_##NAME##_V)                                                                       \
    if (!ReadDouble(pCode->first.pVariable, dRight))                                                            \
        return false;                                                                                           \
    *pTop++ = dTop;                                                                                             \
    dTop = VALUE;                                                                                               \
    FORMULA_PROGRAM_NEXT;

// The top combined by OUTER_COMBINE with dInner, the value of VALUE. When
// VALUE calls a function (bCalls), the top waits on the stack, in the slot
// the plain forms would push it to, rather than in a register the call may
// change: a top that lives across a call anywhere in Run would be kept in
// memory by every code.
#define FORMULA_PROGRAM_FUSE(OUTER_COMBINE, VALUE, bCalls)                                                      \
    if constexpr (bCalls) {                                                                                     \
        *pTop = dTop;                                                                                           \
        const double dInner = VALUE;                                                                            \
        dTop = Combine<OUTER_COMBINE>(0, *pTop, dInner, nAngleMode);                                            \
    } else {                                                                                                    \
        dTop = Combine<OUTER_COMBINE>(0, dTop, VALUE, nAngleMode);                                              \
    }

// The top combined by OUTER with the value INNER gives on the code's two
// operands, in the forms VV, VC and CV: the fused codes FusedCode(OUTER_*,
// nBase) to nBase + 2. The operands are read first, then INNER and then OUTER
// are computed, which is the order of the plain forms.
#define FORMULA_PROGRAM_FUSED_FORMS(OUTER, OUTER_COMBINE, INNER, INNER_COMBINE, nBase, bCalls)                \
    FORMULA_PROGRAM_CASE(FUSED_##OUTER##_##INNER##_VV, FusedCode(OUTER_##OUTER, nBase))                         \
    if (!ReadDouble(pCode->first.pVariable, dLeft) || !ReadDouble(pCode->second.pVariable, dRight))             \
        return false;                                                                                           \
    FORMULA_PROGRAM_FUSE(OUTER_COMBINE, Combine<INNER_COMBINE>(0, dLeft, dRight, nAngleMode), bCalls)           \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CASE(FUSED_##OUTER##_##INNER##_VC, FusedCode(OUTER_##OUTER, nBase + 1))                     \
    if (!ReadDouble(pCode->first.pVariable, dLeft))                                                             \
        return false;                                                                                           \
    FORMULA_PROGRAM_FUSE(OUTER_COMBINE, Combine<INNER_COMBINE>(0, dLeft, pCode->second.dConstant, nAngleMode),  \
                         bCalls)                                                                                \
    FORMULA_PROGRAM_NEXT;                                                                                       \
    FORMULA_PROGRAM_CASE(FUSED_##OUTER##_##INNER##_CV, FusedCode(OUTER_##OUTER, nBase + 2))                     \
    if (!ReadDouble(pCode->second.pVariable, dRight))                                                           \
        return false;                                                                                           \
    FORMULA_PROGRAM_FUSE(OUTER_COMBINE, Combine<INNER_COMBINE>(0, pCode->first.dConstant, dRight, nAngleMode),  \
                         bCalls)                                                                                \
    FORMULA_PROGRAM_NEXT;

// The top combined by OUTER with a one-operand builtin of a variable, VALUE
// of dRight: the fused code FusedCode(OUTER_*, 15 + nUnary).
#define FORMULA_PROGRAM_FUSED_UNARY(OUTER, OUTER_COMBINE, NAME, nUnary, VALUE, bCalls)                          \
    FORMULA_PROGRAM_CASE(FUSED_##OUTER##_##NAME, FusedCode(OUTER_##OUTER, 15 + nUnary))                         \
    if (!ReadDouble(pCode->first.pVariable, dRight))                                                            \
        return false;                                                                                           \
    FORMULA_PROGRAM_FUSE(OUTER_COMBINE, VALUE, bCalls)                                                          \
    FORMULA_PROGRAM_NEXT;

// Every fused code of one outer operation, in the order of FusedCode.
#define FORMULA_PROGRAM_FUSED(OUTER, OUTER_COMBINE)                                                             \
    FORMULA_PROGRAM_FUSED_FORMS(OUTER, OUTER_COMBINE, ADD, COMBINE_ADD, 0, false)                               \
    FORMULA_PROGRAM_FUSED_FORMS(OUTER, OUTER_COMBINE, SUBTRACT, COMBINE_SUBTRACT, 3, false)                     \
    FORMULA_PROGRAM_FUSED_FORMS(OUTER, OUTER_COMBINE, MULTIPLY, COMBINE_MULTIPLY, 6, false)                     \
    FORMULA_PROGRAM_FUSED_FORMS(OUTER, OUTER_COMBINE, DIVIDE, COMBINE_DIVIDE, 9, false)                         \
    FORMULA_PROGRAM_FUSED_FORMS(OUTER, OUTER_COMBINE, POWER, COMBINE_POWER, 12, true)                           \
    FORMULA_PROGRAM_FUSED_UNARY(OUTER, OUTER_COMBINE, SQRT, FUSED_SQRT, CBuiltinEntry::SquareRoot(dRight), false) \
    FORMULA_PROGRAM_FUSED_UNARY(OUTER, OUTER_COMBINE, NEGATE, FUSED_NEGATE, -dRight, false)                     \
    FORMULA_PROGRAM_FUSED_UNARY(OUTER, OUTER_COMBINE, ABS, FUSED_ABS, std::fabs(dRight), false)                 \
    FORMULA_PROGRAM_FUSED_UNARY(OUTER, OUTER_COMBINE, SIN, FUSED_SIN, CBuiltinEntry::Sine(dRight, nAngleMode), true) \
    FORMULA_PROGRAM_FUSED_UNARY(OUTER, OUTER_COMBINE, COS, FUSED_COS, CBuiltinEntry::Cosine(dRight, nAngleMode), true)

#define FORMULA_PROGRAM_FUSED_INNER_LABELS(OUTER, INNER)                                                        \
    &&LABEL_FUSED_##OUTER##_##INNER##_VV, &&LABEL_FUSED_##OUTER##_##INNER##_VC, &&LABEL_FUSED_##OUTER##_##INNER##_CV
// The labels of the fused codes of one outer operation, in the order of FusedCode.
#define FORMULA_PROGRAM_FUSED_LABELS(OUTER)                                                                     \
    FORMULA_PROGRAM_FUSED_INNER_LABELS(OUTER, ADD), FORMULA_PROGRAM_FUSED_INNER_LABELS(OUTER, SUBTRACT),        \
        FORMULA_PROGRAM_FUSED_INNER_LABELS(OUTER, MULTIPLY), FORMULA_PROGRAM_FUSED_INNER_LABELS(OUTER, DIVIDE), \
        FORMULA_PROGRAM_FUSED_INNER_LABELS(OUTER, POWER), &&LABEL_FUSED_##OUTER##_SQRT,                         \
        &&LABEL_FUSED_##OUTER##_NEGATE, &&LABEL_FUSED_##OUTER##_ABS, &&LABEL_FUSED_##OUTER##_SIN,               \
        &&LABEL_FUSED_##OUTER##_COS

// The labels of the six forms of one group, in the order of ECode.
#define FORMULA_PROGRAM_GROUP_LABELS(NAME)                                                                      \
    &&LABEL_CODE_##NAME##_PA, &&LABEL_CODE_##NAME##_AV, &&LABEL_CODE_##NAME##_AC, &&LABEL_CODE_##NAME##_VV,     \
        &&LABEL_CODE_##NAME##_VC, &&LABEL_CODE_##NAME##_CV

// The top of the stack is dTop; pTop points one past the values below it.
// The first push puts the initial, unused dTop below, so the stack holds at
// most m_nStackDepth values. Stacks up to LOCAL_STACK_DEPTH deep live in this
// frame, deeper ones are allocated.
bool CDoubleProgram::Run(int nAngleMode, double& dResult) const
{
    if (m_code.IsEmpty())
        return false;
    double local[LOCAL_STACK_DEPTH];
    std::unique_ptr<double[]> allocated;
    if (m_nStackDepth > LOCAL_STACK_DEPTH) [[unlikely]]
        allocated = std::make_unique_for_overwrite<double[]>(m_nStackDepth);
    double* pTop = allocated ? allocated.get() : local;
    double dTop = 0.0;
    double dLeft;
    double dRight;
    const CODE* const pFirst = m_code.GetData();
    const CODE* pCode = pFirst;
#if FORMULA_PROGRAM_THREADED
    // ORDER ECode
    static const void* const LABELS[] = {
        FORMULA_PROGRAM_GROUP_LABELS(ADD),    FORMULA_PROGRAM_GROUP_LABELS(SUBTRACT),
        FORMULA_PROGRAM_GROUP_LABELS(MULTIPLY), FORMULA_PROGRAM_GROUP_LABELS(DIVIDE),
        FORMULA_PROGRAM_GROUP_LABELS(POWER),  FORMULA_PROGRAM_GROUP_LABELS(BINARY),
        FORMULA_PROGRAM_GROUP_LABELS(TEST),   &&LABEL_CODE_PUSH_V,
        &&LABEL_CODE_PUSH_C,                  &&LABEL_CODE_UNARY_A,
        &&LABEL_CODE_UNARY_V,                 &&LABEL_CODE_SQRT_A,
        &&LABEL_CODE_SQRT_V,                  &&LABEL_CODE_NEGATE_A,
        &&LABEL_CODE_NEGATE_V,                &&LABEL_CODE_ABS_A,
        &&LABEL_CODE_ABS_V,                   &&LABEL_CODE_SIN_A,
        &&LABEL_CODE_SIN_V,                   &&LABEL_CODE_COS_A,
        &&LABEL_CODE_COS_V,                   &&LABEL_CODE_JUMP,
        &&LABEL_CODE_END,                     FORMULA_PROGRAM_FUSED_LABELS(ADD),
        FORMULA_PROGRAM_FUSED_LABELS(SUBTRACT), FORMULA_PROGRAM_FUSED_LABELS(MULTIPLY),
        FORMULA_PROGRAM_FUSED_LABELS(DIVIDE)};
    static_assert(sizeof(LABELS) / sizeof(LABELS[0]) == CODE_COUNT, "a label for every code");
    goto* LABELS[pCode->nCode];
#else
    for (;; ++pCode) {
        switch (static_cast<std::int32_t>(pCode->nCode)) {  // the fused codes have no names
#endif
    FORMULA_PROGRAM_GROUP(ADD, COMBINE_ADD)
    FORMULA_PROGRAM_GROUP(SUBTRACT, COMBINE_SUBTRACT)
    FORMULA_PROGRAM_GROUP(MULTIPLY, COMBINE_MULTIPLY)
    FORMULA_PROGRAM_GROUP(DIVIDE, COMBINE_DIVIDE)
    FORMULA_PROGRAM_GROUP(POWER, COMBINE_POWER)
    FORMULA_PROGRAM_GROUP(BINARY, COMBINE_BINARY)
    FORMULA_PROGRAM_GROUP(TEST, COMBINE_TEST)
    FORMULA_PROGRAM_CODE(CODE_PUSH_V)
    if (!ReadDouble(pCode->first.pVariable, dRight))
        return false;
    *pTop++ = dTop;
    dTop = dRight;
    FORMULA_PROGRAM_NEXT;
    FORMULA_PROGRAM_CODE(CODE_PUSH_C)
    *pTop++ = dTop;
    dTop = pCode->first.dConstant;
    FORMULA_PROGRAM_NEXT;
    FORMULA_PROGRAM_UNARY(UNARY, CBuiltinEntry::ApplyToReals(pCode->nBuiltinId, 0.0, dRight, nAngleMode))
    FORMULA_PROGRAM_UNARY(SQRT, CBuiltinEntry::SquareRoot(dRight))
    FORMULA_PROGRAM_UNARY(NEGATE, -dRight)
    FORMULA_PROGRAM_UNARY(ABS, std::fabs(dRight))
    FORMULA_PROGRAM_UNARY(SIN, CBuiltinEntry::Sine(dRight, nAngleMode))
    FORMULA_PROGRAM_UNARY(COS, CBuiltinEntry::Cosine(dRight, nAngleMode))
    FORMULA_PROGRAM_CODE(CODE_JUMP)
    pCode = pFirst + pCode->nTarget - 1;
    FORMULA_PROGRAM_NEXT;
    FORMULA_PROGRAM_CODE(CODE_END)
    dResult = dTop;
    return true;
    FORMULA_PROGRAM_FUSED(ADD, COMBINE_ADD)
    FORMULA_PROGRAM_FUSED(SUBTRACT, COMBINE_SUBTRACT)
    FORMULA_PROGRAM_FUSED(MULTIPLY, COMBINE_MULTIPLY)
    FORMULA_PROGRAM_FUSED(DIVIDE, COMBINE_DIVIDE)
#if !FORMULA_PROGRAM_THREADED
        default:
            __builtin_unreachable();  // AppendCode makes no other code
        }
    }
#endif
}

#undef FORMULA_PROGRAM_FUSED_LABELS
#undef FORMULA_PROGRAM_FUSED_INNER_LABELS
#undef FORMULA_PROGRAM_FUSED
#undef FORMULA_PROGRAM_FUSED_UNARY
#undef FORMULA_PROGRAM_FUSED_FORMS
#undef FORMULA_PROGRAM_UNARY
#undef FORMULA_PROGRAM_FUSE
#undef FORMULA_PROGRAM_GROUP_LABELS
#undef FORMULA_PROGRAM_APPLY
#undef FORMULA_PROGRAM_GROUP
#undef FORMULA_PROGRAM_NEXT
#undef FORMULA_PROGRAM_CODE
#undef FORMULA_PROGRAM_CASE
#undef FORMULA_PROGRAM_THREADED

CString CDoubleProgram::GetListing() const
{
    CString strListing;
    for (std::size_t i = 0; i < m_instructions.GetCount(); ++i) {
        const INSTRUCTION& instruction = m_instructions[i];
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
