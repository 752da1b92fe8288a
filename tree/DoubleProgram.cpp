#include "tree/DoubleProgram.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinTable.h"
#include "platform/Assert.h"
#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/ConstantNode.h"
#include "tree/VariableNode.h"
#include "variables/VariableEntry.h"

namespace {

// Stacks up to this deep live in the running call's frame; deeper ones (a
// formula nested more than this many levels on its right) are allocated.
constexpr std::size_t LOCAL_STACK_DEPTH = 64;

// One line of FORMULA_PROGRAM_CODES, as data.
struct CODE_ROW {
    const char* szName;
    EProgramForm eForm;
    EProgramOperation eOperation;
    EProgramOperation eOuter;
};

#define FORMULA_PROGRAM_CODE_ROW(NAME, FORM, OPERATION, OUTER) \
    {#NAME, FORM_##FORM, OPERATION_##OPERATION, OPERATION_##OUTER},
constexpr CODE_ROW CODE_ROWS[] = {FORMULA_PROGRAM_CODES(FORMULA_PROGRAM_CODE_ROW)};
#undef FORMULA_PROGRAM_CODE_ROW

constexpr std::size_t CODE_ROW_COUNT = std::size(CODE_ROWS);
constexpr std::size_t FORM_COUNT = FORM_C + 1;
constexpr std::size_t OPERATION_COUNT = OPERATION_END + 1;
constexpr std::int16_t NO_CODE = -1;

// The builtin a named operation computes; -1 for the others.
constexpr std::int32_t BuiltinOf(EProgramOperation eOperation)
{
    switch (eOperation) {
    case OPERATION_ADD: return BUILTIN_ADD;
    case OPERATION_SUBTRACT: return BUILTIN_SUBTRACT;
    case OPERATION_MULTIPLY: return BUILTIN_MULTIPLY;
    case OPERATION_DIVIDE: return BUILTIN_DIVIDE;
    case OPERATION_POWER: return BUILTIN_POWER;
    case OPERATION_SQRT: return BUILTIN_SQRT;
    case OPERATION_ABS: return BUILTIN_ABS;
    case OPERATION_SIN: return BUILTIN_SIN;
    case OPERATION_COS: return BUILTIN_COS;
    default: return -1;
    }
}

// Whether an operation computes the builtin the code names by its slot.
constexpr bool NamesItsBuiltin(EProgramOperation eOperation)
{
    return eOperation == OPERATION_BINARY || eOperation == OPERATION_UNARY || eOperation == OPERATION_TEST;
}

// Whether computing an operation may call a function, across which no
// register keeps a double. A test computes its comparison in place.
constexpr bool Calls(EProgramOperation eOperation)
{
    return eOperation == OPERATION_BINARY || eOperation == OPERATION_UNARY || eOperation == OPERATION_POWER ||
           eOperation == OPERATION_SIN || eOperation == OPERATION_COS;
}

// The comparison of the builtin nId, computed in place.
template <std::int32_t nId>
[[gnu::always_inline]] inline bool Compares(double dLeft, double dRight)
{
    constexpr DOUBLE_FUNCTION FUNCTION = BuiltinTraits(nId).onDoubles;
    static_assert(BuiltinTraits(nId).nOnDoubles == ON_DOUBLES_TEST && FUNCTION.eRaises == RAISES_NEVER);
    // The value is 1.0 or +0.0, so its bits tell the truth, which the
    // compiler follows back to the comparison itself.
    return std::bit_cast<std::uint64_t>(FUNCTION.pfnValue(dLeft, dRight, ANGLE_RADIANS)) != 0;
}

// Whether the comparison in the traits slot nSlot holds. Every test of
// every condition runs it, so each comparison is its own case rather than a
// call through its row.
[[gnu::always_inline]] inline bool Holds(std::size_t nSlot, double dLeft, double dRight)
{
    using BuiltinTraitsIndex::SlotOf;
    switch (nSlot) {
    case SlotOf(BUILTIN_EQUAL):
        return Compares<BUILTIN_EQUAL>(dLeft, dRight);
    case SlotOf(BUILTIN_LESS):
        return Compares<BUILTIN_LESS>(dLeft, dRight);
    case SlotOf(BUILTIN_GREATER):
        return Compares<BUILTIN_GREATER>(dLeft, dRight);
    default:
        return Compares<BUILTIN_NOT_EQUAL>(dLeft, dRight);
    }
}

// The tests of Holds are every test there is.
constexpr bool HoldsCoversTheTests()
{
    for (const BUILTIN_TRAITS& traits : BUILTIN_TRAITS_TABLE) {
        const bool bCovered = traits.nId == BUILTIN_EQUAL || traits.nId == BUILTIN_LESS ||
                              traits.nId == BUILTIN_GREATER || traits.nId == BUILTIN_NOT_EQUAL;
        if ((traits.nOnDoubles == ON_DOUBLES_TEST) != bCovered)
            return false;
    }
    return true;
}
static_assert(HoldsCoversTheTests(), "a case of Holds for every comparison");

// An operation or a form as the index of a table.
constexpr std::size_t Index(EProgramOperation eOperation) { return static_cast<std::size_t>(eOperation); }
constexpr std::size_t Index(EProgramForm eForm) { return static_cast<std::size_t>(eForm); }

// The plain code of each operation in each form, NO_CODE where there is none.
constexpr auto PLAIN_CODES = [] {
    std::array<std::array<std::int16_t, FORM_COUNT>, OPERATION_COUNT> codes{};
    for (auto& forms : codes)
        forms.fill(NO_CODE);
    for (std::size_t i = 0; i < CODE_ROW_COUNT; ++i) {
        if (CODE_ROWS[i].eOuter == OPERATION_NONE)
            codes[Index(CODE_ROWS[i].eOperation)][Index(CODE_ROWS[i].eForm)] = static_cast<std::int16_t>(i);
    }
    return codes;
}();

// The fused code of each outer operation and each plain code, NO_CODE where
// there is none.
constexpr auto FUSED_CODES = [] {
    std::array<std::array<std::int16_t, CODE_ROW_COUNT>, OPERATION_COUNT> codes{};
    for (auto& inner : codes)
        inner.fill(NO_CODE);
    for (std::size_t i = 0; i < CODE_ROW_COUNT; ++i) {
        const CODE_ROW& row = CODE_ROWS[i];
        if (row.eOuter == OPERATION_NONE)
            continue;
        const std::int16_t nPlain = PLAIN_CODES[Index(row.eOperation)][Index(row.eForm)];
        codes[Index(row.eOuter)][static_cast<std::size_t>(nPlain)] = static_cast<std::int16_t>(i);
    }
    return codes;
}();

// Every fused code fuses a plain code into one of the four operators, and
// the operations that name their builtin, the tests, the pushes, the jumps
// and the end come plain only.
constexpr bool FusedCodesFitTheirRows()
{
    for (const CODE_ROW& row : CODE_ROWS) {
        const bool bFusedInto = row.eOuter == OPERATION_ADD || row.eOuter == OPERATION_SUBTRACT ||
                                row.eOuter == OPERATION_MULTIPLY || row.eOuter == OPERATION_DIVIDE;
        if (row.eOuter != OPERATION_NONE &&
            (!bFusedInto || PLAIN_CODES[Index(row.eOperation)][Index(row.eForm)] == NO_CODE ||
             NamesItsBuiltin(row.eOperation) || BuiltinOf(row.eOperation) < 0 ||
             (row.eForm != FORM_VV && row.eForm != FORM_VC && row.eForm != FORM_CV && row.eForm != FORM_V)))
            return false;
    }
    return true;
}
static_assert(FusedCodesFitTheirRows(), "fused codes are an operator around a plain code that reads its operands");
static_assert(CODE_ROWS[0].eOperation == OPERATION_PUSH && CODE_ROWS[CODE_ROW_COUNT - 1].eOuter != OPERATION_NONE,
              "the codes begin with the plain ones");

// The operation each builtin runs as, by traits slot: its own where the
// codes name it, else the generic one of its kind.
constexpr auto OPERATIONS_BY_SLOT = [] {
    std::array<EProgramOperation, BuiltinTraitsIndex::NO_SLOT + 1> operations{};
    for (std::size_t nSlot = 0; nSlot < operations.size(); ++nSlot) {
        const BUILTIN_TRAITS& traits = BuiltinTraitsIndex::BY_SLOT[nSlot];
        operations[nSlot] = traits.nOnDoubles == ON_DOUBLES_TEST ? OPERATION_TEST
                            : traits.nOperands == 2               ? OPERATION_BINARY
                                                                  : OPERATION_UNARY;
        for (std::size_t nOperation = 0; nOperation < OPERATION_COUNT; ++nOperation) {
            if (BuiltinOf(static_cast<EProgramOperation>(nOperation)) == traits.nId)
                operations[nSlot] = static_cast<EProgramOperation>(nOperation);
        }
    }
    return operations;
}();

inline EProgramOperation OperationOf(std::size_t nSlot)
{
    return OPERATIONS_BY_SLOT[nSlot];
}

// The code keeps a traits slot in 16 bits.
static_assert(BuiltinTraitsIndex::NO_SLOT <= UINT16_MAX, "every traits slot fits the code's 16 bits");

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

// What a form reads from the code: whether its first and second operands
// are variables, numbers or nothing.
enum EOperandKind : std::int32_t { OPERAND_NONE, OPERAND_VARIABLE, OPERAND_CONSTANT };

constexpr EOperandKind FirstOperand(EProgramForm eForm)
{
    switch (eForm) {
    case FORM_AV:
    case FORM_VV:
    case FORM_VC:
    case FORM_V:
        return OPERAND_VARIABLE;
    case FORM_AC:
    case FORM_CV:
    case FORM_C:
        return OPERAND_CONSTANT;
    default:
        return OPERAND_NONE;
    }
}

constexpr EOperandKind SecondOperand(EProgramForm eForm)
{
    switch (eForm) {
    case FORM_VV:
    case FORM_CV:
        return OPERAND_VARIABLE;
    case FORM_VC:
        return OPERAND_CONSTANT;
    default:
        return OPERAND_NONE;
    }
}

// The double a variable holds, in dValue; false when it holds anything else.
[[gnu::always_inline]] inline bool ReadDouble(const CVariableEntry* pVariable, double& dValue)
{
    const CValue& value = pVariable->m_value;
    if (value.GetType() != VT_R8)
        return false;
    dValue = value.GetVariant().dblVal;
    return true;
}

// What a code tells Run to do next.
enum ERunStep : std::int32_t { RUN_NEXT, RUN_STOP, RUN_END };

}  // namespace

// The buffers keep their room from one build to the next: an engine that
// compiles formula after formula then builds their programs without
// allocating.
bool CDoubleProgram::Build(const CExprNode* pExpression, EFusion eFusion)
{
    m_bExcluding = false;
    return BuildFrom(pExpression, eFusion) == BUILD_DONE;
}

CDoubleProgram::EBuildOutcome CDoubleProgram::BuildExcluding(const CExprNode* pExpression, std::string_view strName,
                                                             EFusion eFusion)
{
    m_strExcluded = strName;
    m_bExcluding = true;
    const EBuildOutcome eOutcome = BuildFrom(pExpression, eFusion);
    m_bExcluding = false;
    return eOutcome;
}

CDoubleProgram::EBuildOutcome CDoubleProgram::BuildFrom(const CExprNode* pExpression, EFusion eFusion)
{
    Clear();
    m_bFuse = eFusion == FUSION_ON;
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

inline void CDoubleProgram::AppendCode(ECode eCode, std::uint16_t nSlot, const OPERAND& first, const OPERAND& second)
{
    m_bLandNext = false;
    CODE& code = m_code.AppendSlot();
    code.nCode = eCode;
    code.nSlot = nSlot;
    code.nTarget = 0;
    code.first = first;
    code.second = second;
}

inline void CDoubleProgram::AppendCode(EProgramOperation eOperation, EProgramForm eForm, std::size_t nSlot,
                                       const OPERAND& first, const OPERAND& second)
{
    const std::int16_t nCode = PLAIN_CODES[Index(eOperation)][Index(eForm)];
    FORMULA_ASSERT(nCode != NO_CODE);
    AppendCode(static_cast<ECode>(nCode), static_cast<std::uint16_t>(nSlot), first, second);
}

inline void CDoubleProgram::Grow(std::size_t nPushed, std::ptrdiff_t nStackChange)
{
    m_nStackDepth = std::max(m_nStackDepth, m_nStackNow + nPushed);
    m_nStackNow = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_nStackNow) + nStackChange);
}

void CDoubleProgram::PushLeaf(ELeaf eLeaf, const OPERAND& operand)
{
    AppendCode(OPERATION_PUSH, eLeaf == LEAF_VARIABLE ? FORM_V : FORM_C, 0, operand, OPERAND{});
    Grow(1, 1);
}

// A one-operand builtin of a variable is one code; of anything else it
// works on the top.
[[gnu::always_inline]] inline bool CDoubleProgram::EmitUnary(std::size_t nSlot, const CExprNode* pOperand)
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
    AppendCode(OperationOf(nSlot), bOfVariable ? FORM_V : FORM_A, nSlot, bOfVariable ? operand : OPERAND{},
               OPERAND{});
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
[[gnu::always_inline]] inline bool CDoubleProgram::EmitBinary(std::size_t nSlot, const CExprNode* pLeft,
                                                               const CExprNode* pRight)
{
    const EProgramOperation eOperation = OperationOf(nSlot);
    const std::ptrdiff_t nStackChange = eOperation == OPERATION_TEST ? -2 : -1;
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
            const EProgramForm eForm =
                eLeft == LEAF_VARIABLE ? (eRight == LEAF_VARIABLE ? FORM_VV : FORM_VC) : FORM_CV;
            AppendCode(eOperation, eForm, nSlot, left, right);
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
        AppendCode(eOperation, eRight == LEAF_VARIABLE ? FORM_AV : FORM_AC, nSlot, right, OPERAND{});
        Grow(1, 1 + nStackChange);
        return true;
    }
    if (!Emit(pRight))
        return false;
    Grow(0, nStackChange);
    if (!m_bLandNext && FuseIntoLast(eOperation))
        return true;
    AppendCode(eOperation, FORM_PA, nSlot, OPERAND{}, OPERAND{});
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
    // The traits slot names the builtin in the code.
    const std::size_t nSlot = BuiltinTraitsIndex::SlotOf(pBuiltin->GetEntry()->m_nId);
    const BUILTIN_TRAITS& traits = BuiltinTraitsIndex::BY_SLOT[nSlot];
    if (traits.nOnDoubles != ON_DOUBLES_VALUE)
        return false;
    if (traits.nOperands == 1) {
        // The tree would evaluate a left operand that the builtin ignores.
        return !pBuiltin->GetLeft() && EmitUnary(nSlot, pBuiltin->GetRight());
    }
    if (!pBuiltin->GetLeft())
        return false;
    return EmitBinary(nSlot, pBuiltin->GetLeft(), pBuiltin->GetRight());
}

// condition operands, TEST else, then, JUMP end, else: end. Only a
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
    if (!EmitBinary(BuiltinTraitsIndex::SlotOf(pComparison->GetEntry()->m_nId), pComparison->GetLeft(),
                    pComparison->GetRight()))
        return false;
    const std::size_t nTestCode = m_code.GetCount() - 1;

    const std::size_t nStackAtBranch = m_nStackNow;
    if (!Emit(pThen))
        return false;
    const std::size_t nSkipCode = m_code.GetCount();
    AppendCode(OPERATION_JUMP, FORM_NONE, 0, OPERAND{}, OPERAND{});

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
bool CDoubleProgram::FuseIntoLast(EProgramOperation eOuter)
{
    FORMULA_ASSERT(!m_code.IsEmpty());
    if (!m_bFuse)
        return false;
    CODE& last = m_code[m_code.GetCount() - 1];
    const std::int16_t nFused = FUSED_CODES[Index(eOuter)][static_cast<std::size_t>(last.nCode)];
    if (nFused == NO_CODE)
        return false;
    last.nCode = static_cast<ECode>(nFused);
    return true;
}

void CDoubleProgram::FinishCode()
{
    AppendCode(OPERATION_END, FORM_NONE, 0, OPERAND{}, OPERAND{});
    if (!m_bJumps)
        return;
    // A jump goes forward only, so the code it lands on is still as made.
    for (std::size_t i = 0; i < m_code.GetCount(); ++i) {
        if (m_code[i].nCode == CODE_JUMP && m_code[m_code[i].nTarget].nCode == CODE_END)
            m_code[i].nCode = CODE_END;
    }
}

// What Run keeps while it runs: the code it is at, the first code (jumps
// count from it), the top of the stack, and where the values below the top
// end.
struct CDoubleProgram::RUN_STATE {
    const CODE* pCode;
    const CODE* pFirst;
    double* pTop;
    double dTop;
};

// The body of the codes of one line: reads its operands, computes its
// operation and, for a fused code, its outer operation on the top and that
// value. Each operation computes its builtin's DOUBLE_FUNCTION: the named
// ones in place, the others through their row.
template <EProgramForm eForm, EProgramOperation eOperation, EProgramOperation eOuter>
struct CDoubleProgram::CCodeRunner {
    // The operation on (dLeft, dRight), for a one-operand builtin dRight.
    template <EProgramOperation eComputed>
    [[gnu::always_inline]] static double Compute(const CODE& code, double dLeft, double dRight, int nAngleMode)
    {
        if constexpr (NamesItsBuiltin(eComputed)) {
            return ValueOrRefusal(BuiltinTraitsIndex::BY_SLOT[code.nSlot].onDoubles, dLeft, dRight, nAngleMode);
        } else {
            constexpr DOUBLE_FUNCTION FUNCTION = BuiltinTraits(BuiltinOf(eComputed)).onDoubles;
            return ValueOrRefusal<FUNCTION.pfnValue, FUNCTION.eRaises>(dLeft, dRight, nAngleMode);
        }
    }

    [[gnu::always_inline]] static ERunStep Run(RUN_STATE& run, int nAngleMode)
    {
        const CODE& code = *run.pCode;
        if constexpr (eOperation == OPERATION_END) {
            return RUN_END;
        } else if constexpr (eOperation == OPERATION_JUMP) {
            run.pCode = run.pFirst + code.nTarget - 1;
            return RUN_NEXT;
        } else {
            // The operands read from the code, first then second.
            double dFirst = 0.0;
            double dSecond = 0.0;
            if constexpr (FirstOperand(eForm) == OPERAND_VARIABLE) {
                if (!ReadDouble(code.first.pVariable, dFirst))
                    return RUN_STOP;
            } else if constexpr (FirstOperand(eForm) == OPERAND_CONSTANT) {
                dFirst = code.first.dConstant;
            }
            if constexpr (SecondOperand(eForm) == OPERAND_VARIABLE) {
                if (!ReadDouble(code.second.pVariable, dSecond))
                    return RUN_STOP;
            } else if constexpr (SecondOperand(eForm) == OPERAND_CONSTANT) {
                dSecond = code.second.dConstant;
            }

            if constexpr (eOperation == OPERATION_PUSH) {
                *run.pTop++ = run.dTop;
                run.dTop = dFirst;
            } else if constexpr (eOperation == OPERATION_TEST) {
                // A test pops what it compares: its PA form the two values
                // below the top and the top itself, its A forms the top. With
                // both operands read from the code the top stays.
                bool bHolds;
                if constexpr (eForm == FORM_PA) {
                    const double dBelow = *--run.pTop;
                    bHolds = Holds(code.nSlot, dBelow, run.dTop);
                    run.dTop = *--run.pTop;
                } else if constexpr (eForm == FORM_AV || eForm == FORM_AC) {
                    bHolds = Holds(code.nSlot, run.dTop, dFirst);
                    run.dTop = *--run.pTop;
                } else {
                    bHolds = Holds(code.nSlot, dFirst, dSecond);
                }
                if (!bHolds)
                    run.pCode = run.pFirst + code.nTarget - 1;
            } else if constexpr (eForm == FORM_PA) {
                const double dBelow = *--run.pTop;
                run.dTop = Compute<eOperation>(code, dBelow, run.dTop, nAngleMode);
            } else if constexpr (eForm == FORM_AV || eForm == FORM_AC) {
                run.dTop = Compute<eOperation>(code, run.dTop, dFirst, nAngleMode);
            } else if constexpr (eForm == FORM_A) {
                run.dTop = Compute<eOperation>(code, 0.0, run.dTop, nAngleMode);
            } else if constexpr (eOuter == OPERATION_NONE) {
                // VV, VC, CV and V push the top, then compute.
                *run.pTop++ = run.dTop;
                run.dTop = eForm == FORM_V ? Compute<eOperation>(code, 0.0, dFirst, nAngleMode)
                                           : Compute<eOperation>(code, dFirst, dSecond, nAngleMode);
            } else {
                // Fused: the top combined with the value the plain code would
                // have pushed. When that value's computation calls a
                // function, the top waits on the stack, in the slot the plain
                // code would push it to, rather than in a register the call
                // may change: a top that lives across a call anywhere in Run
                // would be kept in memory by every code.
                if constexpr (Calls(eOperation)) {
                    *run.pTop = run.dTop;
                    const double dInner = eForm == FORM_V ? Compute<eOperation>(code, 0.0, dFirst, nAngleMode)
                                                          : Compute<eOperation>(code, dFirst, dSecond, nAngleMode);
                    run.dTop = Compute<eOuter>(code, *run.pTop, dInner, nAngleMode);
                } else {
                    const double dInner = eForm == FORM_V ? Compute<eOperation>(code, 0.0, dFirst, nAngleMode)
                                                          : Compute<eOperation>(code, dFirst, dSecond, nAngleMode);
                    run.dTop = Compute<eOuter>(code, run.dTop, dInner, nAngleMode);
                }
            }
            return RUN_NEXT;
        }
    }
};

// How one code hands over to the next. With GCC and clang every code ends in
// its own jump through a table of the codes' labels (a GNU extension), so the
// processor predicts each code's successor from where it stands and a
// dispatch costs four instructions; elsewhere the codes are the cases of one
// switch in a loop.
//
// The top of the stack is run.dTop; run.pTop points one past the values
// below it. The first push puts the initial, unused top below, so the stack
// holds at most m_nStackDepth values. Stacks up to LOCAL_STACK_DEPTH deep live
// in this frame, deeper ones are allocated.
bool CDoubleProgram::Run(int nAngleMode, double& dResult) const
{
    if (m_code.IsEmpty())
        return false;
    double local[LOCAL_STACK_DEPTH];
    std::unique_ptr<double[]> allocated;
    if (m_nStackDepth > LOCAL_STACK_DEPTH) [[unlikely]]
        allocated = std::make_unique_for_overwrite<double[]>(m_nStackDepth);
    double* const pStack = allocated ? allocated.get() : local;
    RUN_STATE run{m_code.GetData(), m_code.GetData(), pStack, 0.0};
#if defined(__GNUC__)
#define FORMULA_PROGRAM_LABEL(NAME, FORM, OPERATION, OUTER) &&LABEL_##NAME,
    static const void* const LABELS[] = {FORMULA_PROGRAM_CODES(FORMULA_PROGRAM_LABEL)};
#undef FORMULA_PROGRAM_LABEL
    static_assert(std::size(LABELS) == CODE_COUNT, "a label for every code");
#define FORMULA_PROGRAM_CASE(NAME) LABEL_##NAME:
#define FORMULA_PROGRAM_NEXT      \
    ++run.pCode;                  \
    goto* LABELS[run.pCode->nCode]
    goto* LABELS[run.pCode->nCode];
#else
#define FORMULA_PROGRAM_CASE(NAME) case CODE_##NAME:
#define FORMULA_PROGRAM_NEXT \
    ++run.pCode;             \
    continue
    for (;;) {
        switch (run.pCode->nCode) {
#endif
#define FORMULA_PROGRAM_BODY(NAME, FORM, OPERATION, OUTER)                                                  \
    FORMULA_PROGRAM_CASE(NAME)                                                                              \
    switch (CCodeRunner<FORM_##FORM, OPERATION_##OPERATION, OPERATION_##OUTER>::Run(run, nAngleMode)) {    \
    case RUN_NEXT:                                                                                          \
        FORMULA_PROGRAM_NEXT;                                                                               \
    case RUN_STOP:                                                                                          \
        return false;                                                                                       \
    case RUN_END:                                                                                           \
        FORMULA_ASSERT(run.pTop == pStack + 1);                                                             \
        dResult = run.dTop;                                                                                 \
        return true;                                                                                        \
    }                                                                                                       \
    __builtin_unreachable();
        FORMULA_PROGRAM_CODES(FORMULA_PROGRAM_BODY)
#undef FORMULA_PROGRAM_BODY
#undef FORMULA_PROGRAM_NEXT
#undef FORMULA_PROGRAM_CASE
#if !defined(__GNUC__)
        default:
            __builtin_unreachable();  // AppendCode makes no other code
        }
    }
#endif
}

// Each code gives back the instructions it stands for, in order: the
// operands it reads, its operation, and the operator it is fused into. A
// jump's target, the index of a code, becomes the first instruction of that
// code, which is found once every code before it is listed (jumps go forward).
std::vector<CDoubleProgram::INSTRUCTION> CDoubleProgram::ListInstructions() const
{
    std::vector<INSTRUCTION> instructions;
    if (m_code.IsEmpty())
        return instructions;
    std::vector<std::size_t> firsts(m_code.GetCount());  // each code's first instruction
    const auto operand = [&](EOperandKind eKind, const OPERAND& value) {
        if (eKind == OPERAND_NONE)
            return;
        INSTRUCTION instruction{};
        if (eKind == OPERAND_VARIABLE) {
            instruction.nInstruction = INSTRUCTION_VARIABLE;
            instruction.pVariable = value.pVariable;
        } else {
            instruction.nInstruction = INSTRUCTION_CONSTANT;
            instruction.dConstant = value.dConstant;
        }
        instructions.push_back(instruction);
    };
    const auto operation = [&](EInstruction eInstruction, std::int32_t nBuiltinId, std::size_t nTargetCode) {
        INSTRUCTION instruction{};
        instruction.nInstruction = eInstruction;
        instruction.nBuiltinId = nBuiltinId;
        instruction.nTarget = nTargetCode;  // a code's index until all are listed
        instructions.push_back(instruction);
    };
    const std::size_t nLast = m_code.GetCount() - 1;  // CODE_END
    for (std::size_t i = 0; i <= nLast; ++i) {
        firsts[i] = instructions.size();
        const CODE& code = m_code[i];
        const CODE_ROW& row = CODE_ROWS[code.nCode];
        operand(FirstOperand(row.eForm), code.first);
        operand(SecondOperand(row.eForm), code.second);
        const std::int32_t nId =
            NamesItsBuiltin(row.eOperation) ? BuiltinTraitsIndex::BY_SLOT[code.nSlot].nId : BuiltinOf(row.eOperation);
        switch (row.eOperation) {
        case OPERATION_PUSH:
            break;
        case OPERATION_TEST:
            operation(INSTRUCTION_JUMP_UNLESS, nId, code.nTarget);
            break;
        case OPERATION_JUMP:
            operation(INSTRUCTION_JUMP, 0, code.nTarget);
            break;
        case OPERATION_END:
            // An end before the last code is a jump to the end.
            if (i < nLast)
                operation(INSTRUCTION_JUMP, 0, nLast);
            break;
        default:
            operation(INSTRUCTION_APPLY, nId, 0);
            if (row.eOuter != OPERATION_NONE)
                operation(INSTRUCTION_APPLY, BuiltinOf(row.eOuter), 0);
            break;
        }
    }
    for (INSTRUCTION& instruction : instructions) {
        if (instruction.nInstruction == INSTRUCTION_JUMP_UNLESS || instruction.nInstruction == INSTRUCTION_JUMP)
            instruction.nTarget = firsts[instruction.nTarget];
    }
    return instructions;
}

CString CDoubleProgram::GetListing() const
{
    CString strListing;
    const auto append = [&](EOperandKind eKind, const OPERAND& value) {
        if (eKind == OPERAND_VARIABLE)
            strListing.append(" ").append(value.pVariable->GetName());
        else if (eKind == OPERAND_CONSTANT)
            strListing.append(" ").append(NumberText(value.dConstant));
    };
    for (std::size_t i = 0; i < m_code.GetCount(); ++i) {
        const CODE& code = m_code[i];
        const CODE_ROW& row = CODE_ROWS[code.nCode];
        if (!strListing.empty())
            strListing += "; ";
        for (const char* p = row.szName; *p != '\0'; ++p)
            strListing += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
        if (NamesItsBuiltin(row.eOperation))
            strListing.append(" ").append(ListingWord(BuiltinTraitsIndex::BY_SLOT[code.nSlot].nId));
        append(FirstOperand(row.eForm), code.first);
        append(SecondOperand(row.eForm), code.second);
        if (row.eOperation == OPERATION_TEST || row.eOperation == OPERATION_JUMP)
            strListing.append(" ").append(std::to_string(code.nTarget));
    }
    return strListing;
}
