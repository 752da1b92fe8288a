// Small helpers the engine's tests share: values as a client hands them over,
// and the engine's answers read back as plain C++ values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/BuiltinIds.h"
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
        names.emplace_back(engine.GetVariables().GetAt(i)->GetName());
    return names;
}

// Each of sum, mean and standard deviation of strRange, calculated by an
// engine that fill gave the cells, must equal to the last bit the same
// aggregate of the array that the range alone calculates to.
template <class TFill>
void ExpectAggregatesMatchArray(const CString& strRange, TFill fill)
{
    CFormulaEngine cells;
    ASSERT_EQ(cells.Compile("x = " + strRange), 0);
    fill(cells);
    VARIANT array;
    VariantInit(&array);
    ASSERT_EQ(cells.Calculate(&array), 0);

    const std::int16_t aggregates[] = {BUILTIN_SUM, BUILTIN_MEAN, BUILTIN_STDEV};
    for (const std::int16_t nId : aggregates) {
        SCOPED_TRACE(nId);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile("y = " + engine.GetBuiltinNameById(nId) + "(" + strRange + ")"), 0);
        fill(engine);
        VARIANT direct;
        VariantInit(&direct);
        ASSERT_EQ(engine.Calculate(&direct), 0);
        VARIANT viaArray;
        VariantInit(&viaArray);
        ASSERT_EQ(engine.CallBuiltin(CValue().GetVariant(), array, nId, &viaArray), 0);
        ASSERT_EQ(direct.vt, VT_R8);
        ASSERT_EQ(viaArray.vt, VT_R8);
        EXPECT_EQ(std::memcmp(&direct.dblVal, &viaArray.dblVal, sizeof(double)), 0)
            << direct.dblVal << " against " << viaArray.dblVal;
    }
    VariantClear(&array);
}

}  // namespace engine_test
