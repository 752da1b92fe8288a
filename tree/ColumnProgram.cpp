#include "tree/ColumnProgram.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinIds.h"
#include "tree/DoubleProgram.h"
#include "values/FormulaError.h"
#include "values/Value.h"
#include "variables/VariableEntry.h"

// The loops below run over exactly BLOCK_ROWS rows, through pointers that
// never alias one that is written, and use temporaries rather than
// conditional reads, which is what lets the compiler vectorise them at -O2.
// This file is compiled without contraction into fused multiply-adds and
// without errno for the square root, neither of which changes a value.

namespace {

constexpr std::size_t N = CColumnProgram::BLOCK_ROWS;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

using Input = const double* __restrict;
using Output = double* __restrict;

void Add(Input pLeft, Input pRight, Output pResult)
{
    for (std::size_t i = 0; i < N; ++i)
        pResult[i] = CValue::CombineDoubles(ARITHMETIC_ADD, pLeft[i], pRight[i]);
}

void Subtract(Input pLeft, Input pRight, Output pResult)
{
    for (std::size_t i = 0; i < N; ++i)
        pResult[i] = CValue::CombineDoubles(ARITHMETIC_SUBTRACT, pLeft[i], pRight[i]);
}

// pResult[i] = compute(pLeft[i], pRight[i]), marking the rows of pMask (all
// rows when it is null) where raises(left, right, result) holds.
template <class TCompute, class TRaises>
void Marked(Input pLeft, Input pRight, Input pMask, Output pResult, Output pMarks, TCompute compute, TRaises raises)
{
    if (pMask == nullptr) {
        for (std::size_t i = 0; i < N; ++i) {
            const double dLeft = pLeft[i];
            const double dRight = pRight[i];
            const double dResult = compute(dLeft, dRight);
            pResult[i] = dResult;
            pMarks[i] = raises(dLeft, dRight, dResult) ? 1.0 : pMarks[i];
        }
        return;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const double dLeft = pLeft[i];
        const double dRight = pRight[i];
        const double dResult = compute(dLeft, dRight);
        pResult[i] = dResult;
        pMarks[i] = (raises(dLeft, dRight, dResult) & (pMask[i] != 0.0)) ? 1.0 : pMarks[i];
    }
}

// What CBuiltinEntry::Arithmetic raises for: a product that is not finite,
// a zero divisor.
struct MULTIPLY {
    double operator()(double dLeft, double dRight) const
    {
        return CValue::CombineDoubles(ARITHMETIC_MULTIPLY, dLeft, dRight);
    }
    static bool Raises(double, double, double dProduct) { return !std::isfinite(dProduct); }
};
struct DIVIDE {
    double operator()(double dLeft, double dRight) const
    {
        return CValue::CombineDoubles(ARITHMETIC_DIVIDE, dLeft, dRight);
    }
    static bool Raises(double, double dRight, double) { return dRight == 0.0; }
};
// CBuiltinEntry's square root, which raises for a negative operand.
struct SQUARE_ROOT {
    double operator()(double, double dOperand) const { return std::sqrt(dOperand); }
    static bool Raises(double, double dOperand, double) { return dOperand < 0.0; }
};

void Negate(Input pOperand, Output pResult)
{
    for (std::size_t i = 0; i < N; ++i)
        pResult[i] = -pOperand[i];
}

// The masks of a condition: pThen where compare holds, pElse where it does
// not, both within pMask (all rows when it is null).
template <class TCompare>
void Test(Input pLeft, Input pRight, Input pMask, Output pThen, Output pElse, TCompare compare)
{
    if (pMask == nullptr) {
        for (std::size_t i = 0; i < N; ++i) {
            const bool bHolds = compare(pLeft[i], pRight[i]);
            pThen[i] = bHolds ? 1.0 : 0.0;
            pElse[i] = bHolds ? 0.0 : 1.0;
        }
        return;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const bool bHolds = compare(pLeft[i], pRight[i]);
        const bool bOn = pMask[i] != 0.0;
        pThen[i] = (bHolds & bOn) ? 1.0 : 0.0;
        pElse[i] = (!bHolds & bOn) ? 1.0 : 0.0;
    }
}

// The comparisons of CBuiltinEntry::CompareReals.
void Test(std::int32_t nId, Input pLeft, Input pRight, Input pMask, Output pThen, Output pElse)
{
    switch (nId) {
    case BUILTIN_EQUAL:
        return Test(pLeft, pRight, pMask, pThen, pElse, std::equal_to<double>());
    case BUILTIN_LESS:
        return Test(pLeft, pRight, pMask, pThen, pElse, std::less<double>());
    case BUILTIN_GREATER:
        return Test(pLeft, pRight, pMask, pThen, pElse, std::greater<double>());
    default:
        return Test(pLeft, pRight, pMask, pThen, pElse, std::not_equal_to<double>());
    }
}

void Select(Input pThen, Input pElse, Input pMask, Output pResult)
{
    for (std::size_t i = 0; i < N; ++i) {
        const double dThen = pThen[i];
        const double dElse = pElse[i];
        pResult[i] = pMask[i] != 0.0 ? dThen : dElse;
    }
}

// The operand on which a builtin computed row by row raises for certain, so
// that it is marked without being thrown: a zero reciprocal, the logarithm of
// a negative number. Any other error it raises is caught.
bool RaisesFor(std::int32_t nId, double dOperand)
{
    switch (nId) {
    case BUILTIN_RECIPROCAL:
        return dOperand == 0.0;
    case BUILTIN_LN:
    case BUILTIN_LOG10:
        return dOperand < 0.0;
    default:
        return false;
    }
}

// Any builtin on doubles, one row at a time, by CBuiltinEntry::ApplyToReals
// itself; pFirst is null for a builtin of one operand. A row it raises for
// gets NaN and is marked when pMask holds it.
void ApplyRowByRow(std::int32_t nId, int nAngleMode, Input pFirst, Input pSecond, Input pMask, Output pResult,
                   Output pMarks)
{
    for (std::size_t i = 0; i < N; ++i) {
        const double dFirst = pFirst != nullptr ? pFirst[i] : 0.0;
        bool bRaises = pFirst == nullptr && RaisesFor(nId, pSecond[i]);
        double dValue = NOT_A_NUMBER;
        if (!bRaises) {
            try {
                dValue = CBuiltinEntry::ApplyToReals(nId, dFirst, pSecond[i], nAngleMode);
            } catch (const CFormulaError&) {
                bRaises = true;
            }
        }
        pResult[i] = dValue;
        if (bRaises && (pMask == nullptr || pMask[i] != 0.0))
            pMarks[i] = 1.0;
    }
}

// While a program is built, the count of numbers and of scratch arrays is
// not known yet: a step refers to the results (0) and the columns (from 1)
// by their final index, and to a number or a scratch array by its count
// among its kind, tagged.
constexpr std::size_t TAG_SCRATCH = std::size_t(1) << (std::numeric_limits<std::size_t>::digits - 1);
constexpr std::size_t TAG_NUMBER = TAG_SCRATCH >> 1;

// The conditional whose branches are being compiled: its masks (tagged
// scratch arrays), the mask around it, and, once its then branch is done,
// the instruction where its else branch ends.
struct BRANCH {
    std::size_t nThenMask;
    std::size_t nElseMask;
    std::size_t nOuterMask;
    bool bInElse;
    std::size_t nEnd;
};

}  // namespace

void CColumnProgram::Clear()
{
    m_steps.clear();
    m_inputs.clear();
    m_columns.clear();
    m_storage.clear();
    m_nFirstNumber = 0;
    m_nFirstScratch = 0;
    m_pScratch = nullptr;
    m_pMarks = nullptr;
    m_pResults = nullptr;
}

// The postfix sequence is run once on a stack of arrays instead of doubles:
// each instruction becomes a step that writes a new scratch array, and the
// arrays it read are free again afterwards. A conditional's test makes two
// masks, its branches run one after the other under their mask, and where the
// else branch ends a step selects each row's value from the two.
bool CColumnProgram::Build(const CDoubleProgram& program, const COLUMN* pColumns, std::size_t nColumns)
{
    Clear();
    if (program.IsEmpty())
        return false;
    const std::vector<CDoubleProgram::INSTRUCTION> instructions = program.ListInstructions();

    std::vector<double> numbers;
    std::vector<const CVariableEntry*> columnVariables;
    std::vector<STEP> steps;
    std::vector<std::size_t> stack;
    std::vector<BRANCH> branches;
    std::vector<std::size_t> freeScratch;
    std::size_t nScratch = 0;
    std::size_t nMask = NO_MASK;  // the rows whose errors count

    const auto allocate = [&]() -> std::size_t {
        if (freeScratch.empty())
            return nScratch++ | TAG_SCRATCH;
        const std::size_t nArray = freeScratch.back();
        freeScratch.pop_back();
        return nArray;
    };
    const auto release = [&](std::size_t nArray) {
        if (nArray & TAG_SCRATCH)
            freeScratch.push_back(nArray);
    };
    const auto pop = [&]() {
        const std::size_t nArray = stack.back();
        stack.pop_back();
        return nArray;
    };
    const auto emit = [&](EStep nStep, std::int32_t nId, std::size_t nLeft, std::size_t nRight, std::size_t nResult) {
        steps.push_back({nStep, nId, nLeft, nRight, nResult, 0, nMask});
    };
    const auto number = [&](double dValue) {
        numbers.push_back(dValue);
        return (numbers.size() - 1) | TAG_NUMBER;
    };
    // The array of pVariable's column, the last that names it, in nArray;
    // false when none does.
    const auto column = [&](const CVariableEntry* pVariable, std::size_t& nArray) {
        for (std::size_t i = nColumns; i-- > 0;) {
            if (pColumns[i].pVariable != pVariable)
                continue;
            auto found = std::find(columnVariables.begin(), columnVariables.end(), pVariable);
            if (found == columnVariables.end()) {
                columnVariables.push_back(pVariable);
                m_columns.push_back(pColumns[i].pValues);
                found = columnVariables.end() - 1;
            }
            nArray = 1 + static_cast<std::size_t>(found - columnVariables.begin());
            return true;
        }
        return false;
    };
    // Ends the conditionals whose else branch ends before instruction nAt.
    const auto join = [&](std::size_t nAt) {
        while (!branches.empty() && branches.back().bInElse && branches.back().nEnd == nAt) {
            const BRANCH branch = branches.back();
            branches.pop_back();
            const std::size_t nElse = pop();
            const std::size_t nThen = pop();
            const std::size_t nResult = allocate();
            nMask = branch.nThenMask;
            emit(STEP_SELECT, 0, nThen, nElse, nResult);
            nMask = branch.nOuterMask;
            release(nThen);
            release(nElse);
            release(branch.nThenMask);
            release(branch.nElseMask);
            stack.push_back(nResult);
        }
    };

    for (std::size_t nAt = 0; nAt < instructions.size(); ++nAt) {
        join(nAt);
        const CDoubleProgram::INSTRUCTION& instruction = instructions[nAt];
        switch (instruction.nOperation) {
        case CDoubleProgram::OP_VARIABLE: {
            std::size_t nArray = 0;
            if (!column(instruction.pVariable, nArray)) {
                const CValue& value = instruction.pVariable->m_value;
                if (value.GetType() != VT_R8) {
                    Clear();
                    return false;
                }
                nArray = number(value.GetVariant().dblVal);
            }
            stack.push_back(nArray);
            break;
        }
        case CDoubleProgram::OP_CONSTANT:
            stack.push_back(number(instruction.dConstant));
            break;
        case CDoubleProgram::OP_ADD:
        case CDoubleProgram::OP_SUBTRACT:
        case CDoubleProgram::OP_MULTIPLY:
        case CDoubleProgram::OP_DIVIDE:
        case CDoubleProgram::OP_BINARY: {
            const EStep nStep = instruction.nOperation == CDoubleProgram::OP_ADD        ? STEP_ADD
                                : instruction.nOperation == CDoubleProgram::OP_SUBTRACT ? STEP_SUBTRACT
                                : instruction.nOperation == CDoubleProgram::OP_MULTIPLY ? STEP_MULTIPLY
                                : instruction.nOperation == CDoubleProgram::OP_DIVIDE   ? STEP_DIVIDE
                                                                                        : STEP_BINARY;
            const std::size_t nRight = pop();
            const std::size_t nLeft = pop();
            const std::size_t nResult = allocate();
            emit(nStep, instruction.nBuiltinId, nLeft, nRight, nResult);
            release(nLeft);
            release(nRight);
            stack.push_back(nResult);
            break;
        }
        case CDoubleProgram::OP_UNARY: {
            const EStep nStep = instruction.nBuiltinId == BUILTIN_NEGATE ? STEP_NEGATE
                                : instruction.nBuiltinId == BUILTIN_SQRT ? STEP_SQRT
                                                                         : STEP_UNARY;
            const std::size_t nOperand = pop();
            const std::size_t nResult = allocate();
            emit(nStep, instruction.nBuiltinId, nOperand, nOperand, nResult);
            release(nOperand);
            stack.push_back(nResult);
            break;
        }
        case CDoubleProgram::OP_JUMP_UNLESS: {
            const std::size_t nRight = pop();
            const std::size_t nLeft = pop();
            const std::size_t nThenMask = allocate();
            const std::size_t nElseMask = allocate();
            emit(STEP_TEST, instruction.nBuiltinId, nLeft, nRight, nThenMask);
            steps.back().nElse = nElseMask;
            release(nLeft);
            release(nRight);
            branches.push_back({nThenMask, nElseMask, nMask, false, 0});
            nMask = nThenMask;
            break;
        }
        case CDoubleProgram::OP_JUMP:
            // The then branch ends here; its value stays on the stack.
            if (branches.empty() || branches.back().bInElse) {
                Clear();
                return false;
            }
            branches.back().bInElse = true;
            branches.back().nEnd = instruction.nTarget;
            nMask = branches.back().nElseMask;
            break;
        }
    }
    join(instructions.size());
    if (stack.size() != 1 || !branches.empty()) {
        Clear();
        return false;
    }

    // The last step writes the results straight away, unless the value is
    // an operand, which is copied.
    const std::size_t nValue = stack.back();
    if (!steps.empty() && steps.back().nResult == nValue && (nValue & TAG_SCRATCH))
        steps.back().nResult = 0;
    else
        steps.push_back({STEP_COPY, 0, nValue, nValue, 0, 0, NO_MASK});

    // The final numbering: results, columns, numbers, scratch arrays.
    m_nFirstNumber = 1 + m_columns.size();
    m_nFirstScratch = m_nFirstNumber + numbers.size();
    const auto renumber = [&](std::size_t& nArray) {
        if (nArray == NO_MASK)
            return;
        if (nArray & TAG_SCRATCH)
            nArray = m_nFirstScratch + (nArray & ~TAG_SCRATCH);
        else if (nArray & TAG_NUMBER)
            nArray = m_nFirstNumber + (nArray & ~TAG_NUMBER);
    };
    for (STEP& step : steps) {
        renumber(step.nLeft);
        renumber(step.nRight);
        renumber(step.nResult);
        if (step.nStep == STEP_TEST)
            renumber(step.nElse);
        renumber(step.nMask);
    }

    // Storage: the numbers, the scratch arrays, the marks, a block's copy of
    // each column and of the results.
    const std::size_t nArrays = numbers.size() + nScratch + m_columns.size() + 2;
    m_storage.assign(nArrays * N, 0.0);
    m_inputs.assign(m_nFirstScratch + nScratch, nullptr);
    double* pNext = m_storage.data();
    for (std::size_t i = 0; i < numbers.size(); ++i, pNext += N) {
        std::fill(pNext, pNext + N, numbers[i]);
        m_inputs[m_nFirstNumber + i] = pNext;
    }
    m_pScratch = pNext;
    for (std::size_t i = 0; i < nScratch; ++i, pNext += N)
        m_inputs[m_nFirstScratch + i] = pNext;
    m_pMarks = pNext;
    m_steps = std::move(steps);
    return true;
}

double* CColumnProgram::Written(std::size_t nArray) const
{
    return nArray == 0 ? m_pResults : m_pScratch + (nArray - m_nFirstScratch) * N;
}

void CColumnProgram::Execute(const STEP& step, int nAngleMode)
{
    const double* const pLeft = m_inputs[step.nLeft];
    const double* const pRight = m_inputs[step.nRight];
    const double* const pMask = step.nMask == NO_MASK ? nullptr : m_inputs[step.nMask];
    double* const pResult = Written(step.nResult);
    switch (step.nStep) {
    case STEP_ADD:
        Add(pLeft, pRight, pResult);
        break;
    case STEP_SUBTRACT:
        Subtract(pLeft, pRight, pResult);
        break;
    case STEP_MULTIPLY:
        Marked(pLeft, pRight, pMask, pResult, m_pMarks, MULTIPLY(), MULTIPLY::Raises);
        break;
    case STEP_DIVIDE:
        Marked(pLeft, pRight, pMask, pResult, m_pMarks, DIVIDE(), DIVIDE::Raises);
        break;
    case STEP_NEGATE:
        Negate(pRight, pResult);
        break;
    case STEP_SQRT:
        Marked(pRight, pRight, pMask, pResult, m_pMarks, SQUARE_ROOT(), SQUARE_ROOT::Raises);
        break;
    case STEP_UNARY:
        ApplyRowByRow(step.nBuiltinId, nAngleMode, nullptr, pRight, pMask, pResult, m_pMarks);
        break;
    case STEP_BINARY:
        ApplyRowByRow(step.nBuiltinId, nAngleMode, pLeft, pRight, pMask, pResult, m_pMarks);
        break;
    case STEP_TEST:
        Test(step.nBuiltinId, pLeft, pRight, pMask, pResult, Written(step.nElse));
        break;
    case STEP_SELECT:
        Select(pLeft, pRight, pMask, pResult);
        break;
    case STEP_COPY:
        std::copy(pRight, pRight + N, pResult);
        break;
    }
}

void CColumnProgram::RunBlock(int nAngleMode, std::size_t nFirst, std::size_t nCount, double* pResults,
                              std::vector<std::size_t>& suspects)
{
    // A shorter block runs on copies padded with ones (which no operation
    // raises for), so that every loop keeps its fixed length.
    double* const pCopies = m_pMarks + N;
    const bool bWhole = nCount == N;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const double* const pValues = m_columns[i] + nFirst;
        if (bWhole) {
            m_inputs[1 + i] = pValues;
            continue;
        }
        double* const pCopy = pCopies + i * N;
        std::copy(pValues, pValues + nCount, pCopy);
        std::fill(pCopy + nCount, pCopy + N, 1.0);
        m_inputs[1 + i] = pCopy;
    }
    m_pResults = bWhole ? pResults : pCopies + m_columns.size() * N;
    m_inputs[0] = m_pResults;

    for (const STEP& step : m_steps)
        Execute(step, nAngleMode);

    if (!bWhole)
        std::copy(m_pResults, m_pResults + nCount, pResults);
    // The marks are 0.0 or 1.0, so a group's sum is 0.0 exactly when none
    // is marked; each mark is cleared for the next block once read.
    constexpr std::size_t GROUP = 8;
    static_assert(N % GROUP == 0);
    for (std::size_t nGroup = 0; nGroup < N; nGroup += GROUP) {
        double* const pGroup = m_pMarks + nGroup;
        if ((pGroup[0] + pGroup[1]) + (pGroup[2] + pGroup[3]) + ((pGroup[4] + pGroup[5]) + (pGroup[6] + pGroup[7])) ==
            0.0)
            continue;
        for (std::size_t i = nGroup; i < nGroup + GROUP; ++i) {
            if (m_pMarks[i] != 0.0 && i < nCount)
                suspects.push_back(i);
            m_pMarks[i] = 0.0;
        }
    }
}
