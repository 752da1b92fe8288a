// Rearranges a formula `target = expression` for one of its variables.
#pragma once

#include <cstdint>

#include "tree/BuiltinNode.h"
#include "values/Text.h"

class CSolver {
public:
    // root is the held formula's assignment node; it is never changed.
    CSolver(const CBuiltinNode& root, std::int32_t nNameSet) : m_root(root), m_nNameSet(nNameSet) {}

    // The text `name=rearranged side`. Throws CFormulaError: FERR_INVALID when
    // the variable is not in exactly one operand of a builtin on the way,
    // FERR_NOT_INVERTIBLE when the way meets a node it cannot undo,
    // FERR_NOT_AVAILABLE when an inverse word is outside the name set,
    // FERR_OVERFLOW when the text would hold a constant that is not finite.
    CString Solve(const CString& strName) const;

private:
    const CBuiltinNode& m_root;
    std::int32_t m_nNameSet;
};
