// One builtin of the catalogue: its word and the attributes the compiler and
// the solver read, and its evaluation.
#pragma once

#include <cstdint>

#include "builtins/BuiltinIds.h"
#include "values/Text.h"
#include "values/Value.h"

class CBuiltinEntry {
public:
    CBuiltinEntry(std::int32_t nId, const CString& strName, std::int32_t nOperands,
                  std::uint32_t nPrecedence, std::int32_t bInvertible, const CString& strInverse,
                  std::int32_t nNameSets, std::int32_t nSyntaxClass);
    virtual ~CBuiltinEntry() = default;

    // Evaluates the builtin selected by m_nId. A one-operand builtin reads
    // `second`. Both operands are the caller's work values: the typed reads
    // convert them in place. Throws CFormulaError.
    CValue Apply(CValue& first, CValue& second, int nAngleMode) const;

    // What went wrong when builtin nId raised nCode, in a few words of
    // English ("square root of a negative number"); for error messages only.
    static const char* FailureText(std::int32_t nId, std::int32_t nCode);

    const std::int32_t m_nId;
    const CString m_strName;
    const std::int32_t m_nOperands;
    const std::uint32_t m_nPrecedence;
    const std::int32_t m_bInvertible;
    const CString m_strInverse;
    const std::int32_t m_nNameSets;
    const std::int32_t m_nSyntaxClass;
};
