#include "builtins/Aggregate.h"

#include <cmath>

CValue CAggregate::Result() const
{
    const double n = static_cast<double>(m_nCount);
    double dResult = m_dSum;
    if (m_nId == BUILTIN_MEAN) {
        dResult = m_dSum / n;  // NaN for no elements
    } else if (m_nId == BUILTIN_STDEV) {
        // One pass: (n S2 - S1^2) / (n (n - 1)), in doubles so that n (n - 1)
        // cannot overflow for large arrays. Fewer than two elements give
        // 0 / 0, NaN. Equal elements can leave a numerator a rounding error
        // below zero; the variance is then 0, not the root of a negative.
        double dNumerator = n * m_dSumOfSquares - m_dSum * m_dSum;
        if (dNumerator < 0.0)
            dNumerator = 0.0;
        dResult = std::sqrt(dNumerator / (n * (n - 1.0)));
    }
    CValue result;
    result.SetDouble(dResult);
    return result;
}
