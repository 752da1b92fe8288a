#include "tree/ColumnProgram.h"

#include <algorithm>
#include <limits>

#include "builtins/BuiltinTable.h"
#include "platform/Assert.h"
#include "tree/DoubleProgram.h"
#include "values/Value.h"
#include "variables/VariableEntry.h"

// The loops below run over exactly BLOCK_ROWS rows, through pointers that
// never alias one that is written, and use temporaries rather than
// conditional reads, which is what lets the compiler vectorise them at -O2.
// Every computation is a builtin's DOUBLE_FUNCTION over the block
// (ComputeBlock); what is left here is the conditionals' masks.

namespace {

constexpr std::size_t N = CColumnProgram::BLOCK_ROWS;

using Input = const double* __restrict;
using Output = double* __restrict;

// The masks of a condition from the comparison's value over the block (1.0
// where it holds): pThen where it holds, pElse where it does not, both within
// pMask (all rows when it is null). pThen holds the comparison's value on entry.
void SplitByCondition(Input pMask, Output pThen, Output pElse)
{
    if (pMask == nullptr) {
        for (std::size_t i = 0; i < N; ++i) {
            const bool bHolds = pThen[i] != 0.0;
            pThen[i] = bHolds ? 1.0 : 0.0;
            pElse[i] = bHolds ? 0.0 : 1.0;
        }
        return;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const bool bHolds = pThen[i] != 0.0;
        const bool bOn = pMask[i] != 0.0;
        pThen[i] = (bHolds & bOn) ? 1.0 : 0.0;
        pElse[i] = (!bHolds & bOn) ? 1.0 : 0.0;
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
        steps.push_back({nStep, nId != 0 ? &BuiltinTraits(nId).onDoubles : nullptr, nLeft, nRight, nResult, 0, nMask});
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
        switch (instruction.nInstruction) {
        case CDoubleProgram::INSTRUCTION_VARIABLE: {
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
        case CDoubleProgram::INSTRUCTION_CONSTANT:
            stack.push_back(number(instruction.dConstant));
            break;
        case CDoubleProgram::INSTRUCTION_APPLY: {
            // A one-operand function reads its operand as both.
            const std::size_t nRight = pop();
            const std::size_t nLeft = BuiltinTraits(instruction.nBuiltinId).nOperands == 2 ? pop() : nRight;
            const std::size_t nResult = allocate();
            emit(STEP_COMPUTE, instruction.nBuiltinId, nLeft, nRight, nResult);
            release(nLeft);
            if (nRight != nLeft)
                release(nRight);
            stack.push_back(nResult);
            break;
        }
        case CDoubleProgram::INSTRUCTION_JUMP_UNLESS: {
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
        case CDoubleProgram::INSTRUCTION_JUMP:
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
        steps.push_back({STEP_COPY, nullptr, nValue, nValue, 0, 0, NO_MASK});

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
    case STEP_COMPUTE:
        ComputeBlock(*step.pFunction, pLeft, pRight, pMask, pResult, m_pMarks, nAngleMode);
        break;
    case STEP_TEST:
        // A comparison is refused never: nothing is marked.
        ComputeBlock(*step.pFunction, pLeft, pRight, pMask, pResult, m_pMarks, nAngleMode);
        SplitByCondition(pMask, pResult, Written(step.nElse));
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
    FORMULA_ASSERT(!m_steps.empty() && nCount > 0 && nCount <= N);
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
