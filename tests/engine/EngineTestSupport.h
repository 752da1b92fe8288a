// Small helpers the engine's tests share: values as a client hands them over,
// and the engine's answers read back as plain C++ values.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/FormulaEngine.h"

namespace engine_test {

inline CValue Number(double d)
{
    CValue v;
    v.SetDouble(d);
    return v;
}

inline CValue Long(std::int32_t n)
{
    CValue v;
    v.SetLong(n);
    return v;
}

inline CValue Text(const char* psz)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = AllocBstr(psz);
    CValue value;
    value.Attach(v);
    return value;
}

// What GetMissingVariable answers, as text: "TRUE", "FALSE" or the name.
inline std::string Missing(CFormulaEngine& engine)
{
    CValue answer = engine.GetMissingVariable();
    const VARIANT v = answer.GetVariant();
    if (v.vt == VT_BOOL)
        return v.boolVal ? "TRUE" : "FALSE";
    if (v.vt == VT_BSTR)
        return BstrToText(v.bstrVal);
    return "type " + std::to_string(v.vt);
}

// The value of the held formula read as a double; NaN with the status otherwise.
inline double Calculate(CFormulaEngine& engine, std::int32_t* pStatus = nullptr)
{
    VARIANT result;
    VariantInit(&result);
    const std::int32_t nStatus = engine.Calculate(&result);
    if (pStatus)
        *pStatus = nStatus;
    CValue value;
    value.Attach(result);
    return nStatus == 0 ? value.GetDouble() : std::nan("");
}

inline std::vector<std::string> VariableNames(const CFormulaEngine& engine)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < engine.GetVariables().GetCount(); ++i)
        names.push_back(engine.GetVariables().GetAt(i)->m_strName);
    return names;
}

}  // namespace engine_test
