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

// The buffers keep their room from one build to the next: an engine that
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
    m_code.Clear();
    m_nStackDepth = 0;
    m_nStackNow = 0;
    m_bLandNext = false;
    m_bJumps = false;
}

// A variable is read from the code unless it has the excluded name or no
// entry; a number unless it is anything but a double. Both end the build.
inline CDoubleProgram::ELeaf CDoubleProgram::ReadLeaf(const CExprNode* pNode, OPERAND& operand)
{
    const ENodeKind eKind = pNode->GetKind();
    if (eKind == NODE_VARIABLE) {
        const auto* pVariable = static_cast<const CVariableNode*>(pNode);
        if (m_bExcluding && SameText(pVariable->GetName(), m_strExcluded)) {
            m_bReadsExcluded = true;
            return LEAF_FAILED;
        }
        operand.pVariable = pVariable->GetVariable();
        return operand.pVariable ? LEAF_VARIABLE : LEAF_FAILED;
    }
    if (eKind == NODE_CONSTANT) {
        const CValue& value = static_cast<const CConstantNode*>(pNode)->GetValue();
        if (value.GetType() != VT_R8)
            return LEAF_FAILED;
        operand.dConstant = value.GetVariant().dblVal;
        return LEAF_CONSTANT;
    }
    return LEAF_NONE;
}

inline void CDoubleProgram::AppendCode(ECode eCode, std::int32_t nBuiltinId, const OPERAND& first,
                                       const OPERAND& second)
{
    m_bLandNext = false;
    CODE& code = m_code.AppendSlot();
    code.nCode = eCode;
    code.nBuiltinId = static_cast<std::int16_t>(nBuiltinId);
    code.nTarget = 0;
    code.first = first;
    code.second = second;
}

inline void CDoubleProgram::Grow(std::size_t nPushed, std::ptrdiff_t nStackChange)
{
    m_nStackDepth = std::max(m_nStackDepth, m_nStackNow + nPushed);
    m_nStackNow = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_nStackNow) + nStackChange);
}

void CDoubleProgram::PushLeaf(ELeaf eLeaf, const OPERAND& operand)
{
    AppendCode(eLeaf == LEAF_VARIABLE ? CODE_PUSH_V : CODE_PUSH_C, 0, operand, OPERAND{});
    Grow(1, 1);
}

// A one-operand builtin of a variable is one code; of anything else it
// works on the top. The most frequent ones run without a call of
// ApplyToReals: the square root, the prefix minus, the absolute value, the
// sine and the cosine.
[[gnu::always_inline]] inline bool CDoubleProgram::EmitUnary(std::int32_t nId, const CExprNode* pOperand)
{
    OPERAND operand{};
    const ELeaf eLeaf = ReadLeaf(pOperand, operand);
    if (eLeaf == LEAF_FAILED)
        return false;
    if (eLeaf == LEAF_CONSTANT)
        PushLeaf(eLeaf, operand);
    else if (eLeaf == LEAF_NONE && !Emit(pOperand))
        return false;
    const bool bOfVariable = eLeaf == LEAF_VARIABLE;
    if (bOfVariable)
        Grow(1, 1);
    ECode eCode;
    switch (nId) {
    case BUILTIN_SQRT:
        eCode = CODE_SQRT_A;
        break;
    case BUILTIN_NEGATE:
        eCode = CODE_NEGATE_A;
        break;
    case BUILTIN_ABS:
        eCode = CODE_ABS_A;
        break;
    case BUILTIN_SIN:
        eCode = CODE_SIN_A;
        break;
    case BUILTIN_COS:
        eCode = CODE_COS_A;
        break;
    default:
        eCode = CODE_UNARY_A;
        break;
    }
    static_assert(CODE_SQRT_V == CODE_SQRT_A + 1 && CODE_UNARY_V == CODE_UNARY_A + 1 && CODE_COS_V == CODE_COS_A + 1,
                  "each one-operand builtin's V form follows its A form");
    AppendCode(static_cast<ECode>(eCode + (bOfVariable ? 1 : 0)), nId, bOfVariable ? operand : OPERAND{}, OPERAND{});
    return true;
}

// The code of an operation takes in the operands that are variables or
// numbers, as reading the plain sequence from its first instruction would
// group them: both operands when one of them is a variable (two numbers are
// not combined: a formula rarely holds a pair the compiler left unfolded), a
// right operand alone, or none. An operation whose right operand is computed
// is fused into the code that computes it when it can be. Nothing is taken
// in across a jump's target: a computed left operand that ends in a
// conditional leaves the right one to begin the code the jump lands on, and
// an operation that is such a target stands alone.
[[gnu::always_inline]] inline bool CDoubleProgram::EmitBinary(std::int32_t nGroup, std::int32_t nId,
                                                               const CExprNode* pLeft, const CExprNode* pRight)
{
    const std::ptrdiff_t nStackChange = nGroup == CODE_TEST_PA ? -2 : -1;
    OPERAND left{};
    OPERAND right{};
    const ELeaf eLeft = ReadLeaf(pLeft, left);
    if (eLeft == LEAF_FAILED)
        return false;
    ELeaf eRight;
    if (eLeft != LEAF_NONE) {
        eRight = ReadLeaf(pRight, right);
        if (eRight == LEAF_FAILED)
            return false;
        if (eRight != LEAF_NONE && (eLeft == LEAF_VARIABLE || eRight == LEAF_VARIABLE)) {
            const EForm eForm = eLeft == LEAF_VARIABLE ? (eRight == LEAF_VARIABLE ? FORM_VV : FORM_VC) : FORM_CV;
            AppendCode(static_cast<ECode>(nGroup + eForm), nId, left, right);
            Grow(2, 2 + nStackChange);
            return true;
        }
        PushLeaf(eLeft, left);
    } else {
        if (!Emit(pLeft))
            return false;
        eRight = ReadLeaf(pRight, right);
        if (eRight == LEAF_FAILED)
            return false;
    }
    if (eRight != LEAF_NONE) {
        AppendCode(static_cast<ECode>(nGroup + (eRight == LEAF_VARIABLE ? FORM_AV : FORM_AC)), nId, right, OPERAND{});
        Grow(1, 1 + nStackChange);
        return true;
    }
    if (!Emit(pRight))
        return false;
    Grow(0, nStackChange);
    if (!m_bLandNext && FuseIntoLast(nGroup))
        return true;
    AppendCode(static_cast<ECode>(nGroup + FORM_PA), nId, OPERAND{}, OPERAND{});
    return true;
}

// Operands come first, left before right, as the tree evaluates them. A node
// that the tree would evaluate to anything but a double on double operands
// (an empty operand slot, a text constant, an unbound variable, a range, a
// builtin outside the double ones) makes the whole program impossible.
bool CDoubleProgram::Emit(const CExprNode* pNode)
{
    OPERAND operand{};
    const ELeaf eLeaf = ReadLeaf(pNode, operand);
    if (eLeaf != LEAF_NONE) {
        if (eLeaf == LEAF_FAILED)
            return false;
        PushLeaf(eLeaf, operand);
        return true;
    }
    const ENodeKind eKind = pNode->GetKind();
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
        return !pBuiltin->GetLeft() && EmitUnary(nId, pBuiltin->GetRight());
    }
    if (!pBuiltin->GetLeft())
        return false;
    // The four operators' codes carry no id.
    std::int32_t nGroup;
    switch (nId) {
    case BUILTIN_ADD:
        nGroup = CODE_ADD_PA;
        break;
    case BUILTIN_SUBTRACT:
        nGroup = CODE_SUBTRACT_PA;
        break;
    case BUILTIN_MULTIPLY:
        nGroup = CODE_MULTIPLY_PA;
        break;
    case BUILTIN_DIVIDE:
        nGroup = CODE_DIVIDE_PA;
        break;
    default:
        nGroup = nId == BUILTIN_POWER ? CODE_POWER_PA : CODE_BINARY_PA;
        break;
    }
    return EmitBinary(nGroup, nGroup <= CODE_DIVIDE_PA ? 0 : nId, pBuiltin->GetLeft(), pBuiltin->GetRight());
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
    // The test is the last code: a test is never fused.
    if (!EmitBinary(CODE_TEST_PA, pComparison->GetEntry()->m_nId, pComparison->GetLeft(), pComparison->GetRight()))
        return false;
    const std::size_t nTestCode = m_code.GetCount() - 1;

    const std::size_t nStackAtBranch = m_nStackNow;
    if (!Emit(pThen))
        return false;
    const std::size_t nSkipCode = m_code.GetCount();
    AppendCode(CODE_JUMP, 0, OPERAND{}, OPERAND{});

    // The else branch starts from the stack the then branch started from.
    // A jump goes to the next code made, which no earlier code takes in.
    m_nStackNow = nStackAtBranch;
    m_code[nTestCode].nTarget = static_cast<std::uint32_t>(m_code.GetCount());
    LandNext();
    if (!Emit(pElse))
        return false;
    m_code[nSkipCode].nTarget = static_cast<std::uint32_t>(m_code.GetCount());
    LandNext();
    return true;
}

// An operator of the top and a value the last code computed from operands
// of its own is that code, fused: "a + c / d" is one code, with nothing
// pushed or popped. The last code must end right before the operator, which
// no jump may land on; the caller checks the landing.
bool CDoubleProgram::FuseIntoLast(std::int32_t nGroup)
{
    // The inner number (FusedCode) of each code before the fused ones, -1
    // for a code that cannot be fused: the VV, VC and CV forms of the four
    // operators and the power, and the V forms of the five one-operand codes.
    static constexpr auto INNER = [] {
        std::array<std::int8_t, CODE_FUSED> inner{};
        for (std::int32_t nCode = 0; nCode < CODE_FUSED; ++nCode) {
            std::int32_t nInner = -1;
            if (nCode <= CODE_POWER_CV && nCode % 6 >= FORM_VV)
                nInner = 3 * (nCode / 6) + nCode % 6 - FORM_VV;
            else if (nCode >= CODE_SQRT_V && nCode <= CODE_COS_V && (nCode - CODE_SQRT_V) % 2 == 0)
                nInner = 15 + (nCode - CODE_SQRT_V) / 2;
            inner[static_cast<std::size_t>(nCode)] = static_cast<std::int8_t>(nInner);
        }
        return inner;
    }();
    static_assert(CODE_POWER_PA == CODE_ADD_PA + 4 * 6 && CODE_COS_V == CODE_SQRT_V + 2 * FUSED_COS,
                  "the fused codes are numbered from the order of the plain ones");
    if (nGroup > CODE_DIVIDE_PA)
        return false;
    CODE& last = m_code[m_code.GetCount() - 1];
    if (last.nCode >= CODE_FUSED || INNER[static_cast<std::size_t>(last.nCode)] < 0)
        return false;
    last.nCode = FusedCode(nGroup / 6, INNER[static_cast<std::size_t>(last.nCode)]);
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

// Each code gives back the instructions it was made from, in order; a
// jump's target, the index of a code, becomes the first instruction of that
// code, which is found once every code before it is listed (jumps go forward).
std::vector<CDoubleProgram::INSTRUCTION> CDoubleProgram::ListInstructions() const
{
    // ORDER the groups of ECode.
    static constexpr EOperation GROUP_OPERATIONS[] = {OP_ADD,    OP_SUBTRACT, OP_MULTIPLY,   OP_DIVIDE,
                                                      OP_BINARY, OP_BINARY,   OP_JUMP_UNLESS};
    std::vector<INSTRUCTION> instructions;
    if (m_code.IsEmpty())
        return instructions;
    std::vector<std::size_t> firsts(m_code.GetCount());  // each code's first instruction
    const auto leaf = [&](bool bVariable, const OPERAND& operand) {
        INSTRUCTION instruction{};
        if (bVariable) {
            instruction.nOperation = OP_VARIABLE;
            instruction.pVariable = operand.pVariable;
        } else {
            instruction.nOperation = OP_CONSTANT;
            instruction.dConstant = operand.dConstant;
        }
        instructions.push_back(instruction);
    };
    const auto operation = [&](EOperation eOperation, std::int32_t nBuiltinId, std::size_t nTargetCode) {
        INSTRUCTION instruction{};
        instruction.nOperation = eOperation;
        instruction.nBuiltinId = nBuiltinId;
        instruction.nTarget = nTargetCode;  // a code's index until all are listed
        instructions.push_back(instruction);
    };
    // An operation of group nGroup (0 for ADD to 6 for TEST) in form eForm.
    const auto grouped = [&](std::int32_t nGroup, std::int32_t eForm, const CODE& code) {
        if (eForm != FORM_PA)
            leaf(eForm == FORM_AV || eForm == FORM_VV || eForm == FORM_VC, code.first);
        if (eForm >= FORM_VV)
            leaf(eForm != FORM_VC, code.second);
        operation(GROUP_OPERATIONS[nGroup], nGroup > OUTER_DIVIDE ? code.nBuiltinId : 0, code.nTarget);
    };
    const std::size_t nLast = m_code.GetCount() - 1;  // CODE_END
    for (std::size_t i = 0; i <= nLast; ++i) {
        firsts[i] = instructions.size();
        const CODE& code = m_code[i];
        if (code.nCode <= CODE_TEST_CV) {
            grouped(code.nCode / 6, code.nCode % 6, code);
        } else if (code.nCode == CODE_PUSH_V || code.nCode == CODE_PUSH_C) {
            leaf(code.nCode == CODE_PUSH_V, code.first);
        } else if (code.nCode >= CODE_UNARY_A && code.nCode <= CODE_COS_V) {
            if ((code.nCode - CODE_UNARY_A) % 2 == 1)
                leaf(true, code.first);
            operation(OP_UNARY, code.nBuiltinId, 0);
        } else if (code.nCode == CODE_JUMP || code.nCode == CODE_END) {
            // An end before the last code is a jump to the end.
            if (i < nLast)
                operation(OP_JUMP, 0, code.nCode == CODE_JUMP ? code.nTarget : nLast);
        } else {
            const std::int32_t nFused = code.nCode - CODE_FUSED;
            const std::int32_t nInner = nFused % FUSED_INNER_COUNT;
            if (nInner < 15) {
                grouped(nInner / 3, FORM_VV + nInner % 3, code);
            } else {
                leaf(true, code.first);
                operation(OP_UNARY, code.nBuiltinId, 0);
            }
            operation(GROUP_OPERATIONS[nFused / FUSED_INNER_COUNT], 0, 0);
        }
    }
    for (INSTRUCTION& instruction : instructions) {
        if (instruction.nOperation == OP_JUMP_UNLESS || instruction.nOperation == OP_JUMP)
            instruction.nTarget = firsts[instruction.nTarget];
    }
    return instructions;
}

CString CDoubleProgram::GetListing() const
{
    CString strListing;
    for (const INSTRUCTION& instruction : ListInstructions()) {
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
