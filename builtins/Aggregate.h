// Sum, mean or sample standard deviation, accumulated one element at a time.
// Apply feeds it the elements of an array; a builtin node applied to a range
// feeds it the cells' values directly, without building the array first.
// Both read every element the same way and in the same order, so both give
// the same result to the last bit.
#pragma once

#include <cstdint>

#include "builtins/BuiltinIds.h"
#include "values/Value.h"

class CAggregate {
public:
    // nId is BUILTIN_SUM, BUILTIN_MEAN or BUILTIN_STDEV.
    explicit CAggregate(std::int32_t nId) : m_nId(nId) {}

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
