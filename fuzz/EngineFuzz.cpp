// Fuzz target: scripts of engine calls (ScriptReader.h) with values of every
// kind (VariantBuilder.h). Line "13<TAB>name" solves and compiles the text
// back; line "0<TAB>code" fills every missing variable with the value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "engine/FormulaEngine.h"
#include "fuzz/FuzzOracle.h"
#include "fuzz/ScriptReader.h"
#include "fuzz/VariantBuilder.h"

namespace {

// Caps the lines one input runs, so a long input cannot keep a single run going on and on.
constexpr int FUZZ_MAX_LINES = 64;

// A text argument: the code's text for a 't' code, else the field itself.
CString TextOf(std::string_view strField)
{
    // For example "tx" gives "x" and "x" stays "x", so a name can be written with or without its
    // code letter.
    return CString(!strField.empty() && strField[0] == 't' ? strField.substr(1) : strField);
}

// A number argument, with or without a type letter in front.
std::int32_t NumberOf(std::string_view strField)
{
    // Only one leading letter is dropped: "i42" gives 42 and "-5" stays -5, while "ab3" becomes
    // "b3", which reads as 0.
    if (!strField.empty() && (strField[0] < '0' || strField[0] > '9') && strField[0] != '-')
        strField.remove_prefix(1);
    return CScriptReader::Number(strField);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FillCatalogue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (RangeCells(std::string_view(reinterpret_cast<const char*>(pData), nSize)) > FUZZ_MAX_RANGE_CELLS)
        return 0;
    // The builder is declared before the engine, so the engine is destroyed first and every
    // VARIANT handed to it outlives it.
    CVariantBuilder values;
    CFormulaEngine engine;
    CScriptReader script(pData, nSize);
    std::vector<std::string_view> fields;
    for (int nLine = 0; nLine < FUZZ_MAX_LINES && script.NextLine(fields); ++nLine) {
        // A missing field reads as an empty view, which builds an empty VARIANT, an empty text or
        // the number 0.
        auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
        // NextLine always yields at least one field, so fields[0] exists; a number with no case
        // falls to default and the line does nothing.
        switch (CScriptReader::Number(fields[0])) {
        case 0:
            FillMissing(engine, values.Build(field(1)));
            break;
        case 1:
            RequireKnownStatus(engine.Compile(TextOf(field(1))), "Compile");
            break;
        case 2: {
            const VARTYPE vt = engine.GetMissingVariable().GetType();
            if (vt != VT_BOOL && vt != VT_BSTR)
                FuzzFail("GetMissingVariable answered neither VT_BOOL nor VT_BSTR");
            break;
        }
        case 3:
            engine.AssignVariable(TextOf(field(1)), values.Build(field(2)));
            break;
        case 4:
            engine.ClearFormula();
            break;
        case 5:
            // The cast keeps the low 16 bits, so 70000 reaches the engine as 4464.
            engine.SetAngleMode(static_cast<std::int16_t>(NumberOf(field(1))));
            break;
        case 6: {
            // A fifth field makes the result a built value rather than a blank, so CallBuiltin
            // must cope with a result that already holds something.
            VARIANT& result = fields.size() > 4 ? values.Build(field(4)) : values.Blank();
            RequireKnownStatus(engine.CallBuiltin(values.Build(field(1)), values.Build(field(2)),
                                                  static_cast<std::int16_t>(NumberOf(field(3))), &result),
                               "CallBuiltin");
            break;
        }
        case 7:
            engine.SetBuiltinNameSet(NumberOf(field(1)));
            break;
        case 8:
            engine.GetBuiltinId(TextOf(field(1)));
            break;
        case 9: {
            // As with CallBuiltin, a second field hands Calculate a result that is already filled.
            VARIANT& result = fields.size() > 1 ? values.Build(field(1)) : values.Blank();
            RequireKnownStatus(engine.Calculate(&result), "Calculate");
            break;
        }
        case 10:
            engine.GetBuiltinNameById(NumberOf(field(1)));
            break;
        case 11:
            engine.GetSyntaxClass(NumberOf(field(1)));
            break;
        case 12:
            engine.GetBuiltinInvertible(NumberOf(field(1)));
            break;
        case 13:
            SolveAndCompileBack(engine, TextOf(field(1)));
            break;
        default:
            break;
        }
    }
    return 0;
}
