// A named variable of one engine: its name as first met, whether the client
// has given it a value or a formula, and its current value.
#pragma once

#include <cstdint>

#include "values/Text.h"
#include "values/Value.h"

class CVariableEntry {
public:
    explicit CVariableEntry(const CString& strName) : m_strName(strName) {}
    virtual ~CVariableEntry() = default;

    CString m_strName;
    std::int32_t m_bHasValue = 0;
    CValue m_value;
};
