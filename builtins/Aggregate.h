// Sum, mean or sample standard deviation, accumulated one element at a time.
// Apply feeds it the elements of an array; a builtin node applied to a range
// feeds it the cells' values directly, without building the array first.
// Both read every element the same way and in the same order, so both give
// the same result to the last bit.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "builtins/BuiltinIds.h"
#include "platform/Assert.h"
#include "values/Value.h"

class CAggregate {
public:
    // nId is BUILTIN_SUM, BUILTIN_MEAN or BUILTIN_STDEV.
    explicit CAggregate(std::int32_t nId) : m_nId(nId)
    {
        FORMULA_ASSERT(nId == BUILTIN_SUM || nId == BUILTIN_MEAN || nId == BUILTIN_STDEV);
    }

    // Counts one element; a number is read as it stands, anything else
    // through a converted copy (0.0 when it spells no number).
    void Add(const VARIANT& element)
    {
        const double d = ElementValue(element);
        m_dSum += d;
        if (m_nId == BUILTIN_STDEV)
            m_dSumOfSquares += d * d;
        ++m_nCount;
    }

    // Counts, as Add would one by one, the elements that read(i, d) gives as
    // doubles for i = 0, 1, ... up to n, and stops at the first it does not
    // (read answers false); answers how many it counted. The same additions
    // in the same order give the same bits; kept in registers, they run at
    // the speed of the reads.
    template <class TRead>
    std::size_t AddDoubles(std::size_t n, TRead&& read)
    {
        std::size_t i = 0;
        double d = 0.0;
        if constexpr (FLT_EVAL_METHOD != 0) {
            // Registers wider than a double (x87) would round the running sums
            // otherwise than Add does: each element goes through Add's steps.
            for (; i < n && read(i, d); ++i) {
                m_dSum += d;
                if (m_nId == BUILTIN_STDEV)
                    m_dSumOfSquares += d * d;
                ++m_nCount;
            }
            return i;
        }
        double dSum = m_dSum;
        double dSumOfSquares = m_dSumOfSquares;
        if (m_nId == BUILTIN_STDEV) {
            for (; i < n && read(i, d); ++i) {
                dSum += d;
                dSumOfSquares += d * d;
            }
        } else {
            for (; i < n && read(i, d); ++i)
                dSum += d;
        }
        m_dSum = dSum;
        m_dSumOfSquares = dSumOfSquares;
        m_nCount += i;
        return i;
    }

    // The aggregate of the elements counted so far (VT_R8).
    CValue Result() const;

private:
    static double ElementValue(const VARIANT& element)
    {
        switch (element.vt) {
        case VT_R8:
            return element.dblVal;
        case VT_I4:
            return element.lVal;
        case VT_I2:
            return element.iVal;
        case VT_EMPTY:
            return 0.0;
        default: {
            CValue copy(element);
            return copy.GetDouble();
        }
        }
    }

    std::int32_t m_nId;
    std::uint64_t m_nCount = 0;
    double m_dSum = 0.0;
    double m_dSumOfSquares = 0.0;
};
