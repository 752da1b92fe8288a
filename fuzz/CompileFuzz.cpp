// Fuzz target: arbitrary bytes as a formula text. A text that compiles is
// filled with numbers, calculated, and solved for the variables it asked
// for, each solved text compiled back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "engine/FormulaEngine.h"
#include "fuzz/FuzzOracle.h"

namespace {

constexpr std::size_t FUZZ_MAX_SOLVES = 4;  // variables solved for per text

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FillCatalogue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const CString strText(reinterpret_cast<const char*>(pData), nSize);
    if (RangeCells(strText) > FUZZ_MAX_RANGE_CELLS)
        return 0;
    for (std::int32_t nNameSet : {1, 2}) {
        CFormulaEngine engine;
        engine.SetBuiltinNameSet(nNameSet);
        const std::int32_t nStatus = engine.Compile(strText);
        RequireKnownStatus(nStatus, "Compile");
        if (nStatus != 0)
            continue;
        std::vector<CString> names;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R8;
        value.dblVal = 1.5;
        for (int i = 0; i < FUZZ_MAX_FILL; ++i) {
            CValue missing = engine.GetMissingVariable();
            if (missing.GetType() != VT_BSTR)
                break;
            names.push_back(BstrToText(missing.GetString()));
            if (!engine.AssignVariable(names.back(), value))
                break;
        }
        VARIANT result;
        VariantInit(&result);
        RequireKnownStatus(engine.Calculate(&result), "Calculate");
        if (FAILED(VariantClear(&result)))
            FuzzFail("Calculate handed over a value that cannot be cleared");
        for (std::size_t i = 0; i < names.size() && i < FUZZ_MAX_SOLVES; ++i)
            SolveAndCompileBack(engine, names[i]);
    }
    return 0;
}
