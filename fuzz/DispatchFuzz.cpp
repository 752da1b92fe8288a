// Fuzz target: scripts of IDispatch calls on the automation object. A line's
// first field is the DISPID with letters that shape the call:
//   g  DISPATCH_PROPERTYGET added      p  DISPATCH_PROPERTYPUT instead of a method
//   n  the last argument named         i  an interface other than IID_NULL
//   r  no result wanted                z  no DISPPARAMS       v  no argument array
// and the other fields are the arguments as value codes (VariantBuilder.h).
// A line "N<TAB>name..." asks GetIDsOfNames instead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "fuzz/FuzzOracle.h"
#include "fuzz/ScriptReader.h"
#include "fuzz/VariantBuilder.h"
#include "server/EngineObject.h"
#include "values/Text.h"

namespace {

constexpr int FUZZ_MAX_LINES = 64;

bool Has(std::string_view strField, char cFlag) { return strField.find(cFlag) != std::string_view::npos; }

// The answers Invoke may give; anything else is a finding.
void RequireKnownResult(HRESULT hr, UINT uArgErr, UINT cArgs)
{
    switch (hr) {
    case S_OK:
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNINTERFACE:
    case DISP_E_NONAMEDARGS:
    case DISP_E_BADPARAMCOUNT:
    case E_INVALIDARG:
    case E_OUTOFMEMORY:
        return;
    case DISP_E_TYPEMISMATCH:
        if (uArgErr >= cArgs)
            FuzzFail("DISP_E_TYPEMISMATCH names argument " + std::to_string(uArgErr) + " of " +
                     std::to_string(cArgs));
        return;
    default:
        FuzzFail("Invoke answered the unexpected HRESULT " + std::to_string(static_cast<std::uint32_t>(hr)));
    }
}

void AskNames(IDispatch& object, const std::vector<std::string_view>& fields)
{
    std::vector<BSTR> names;
    for (std::size_t i = 1; i < fields.size(); ++i)
        names.push_back(AllocBstr(fields[i]));
    std::vector<DISPID> ids(names.size() + 1);
    const HRESULT hr = object.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data());
    if (hr != S_OK && hr != DISP_E_UNKNOWNNAME && hr != E_INVALIDARG)
        FuzzFail("GetIDsOfNames answered the unexpected HRESULT " + std::to_string(static_cast<std::uint32_t>(hr)));
    for (BSTR bstr : names)
        SysFreeString(bstr);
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
    CVariantBuilder values;
    auto* pObject = new CEngineObject;
    pObject->AddRef();
    CScriptReader script(pData, nSize);
    std::vector<std::string_view> fields;
    for (int nLine = 0; nLine < FUZZ_MAX_LINES && script.NextLine(fields); ++nLine) {
        const std::string_view strCall = fields[0];
        if (!strCall.empty() && strCall[0] == 'N') {
            AskNames(*pObject, fields);
            continue;
        }
        // The arguments travel last first, as bits: the builder keeps owning them.
        std::vector<VARIANT> args;
        for (std::size_t i = fields.size(); i-- > 1;)
            args.push_back(values.Build(fields[i]));
        DISPID named = 0;
        DISPPARAMS params = {Has(strCall, 'v') ? nullptr : args.data(), Has(strCall, 'n') ? &named : nullptr,
                             static_cast<UINT>(args.size()), Has(strCall, 'n') && !args.empty() ? 1u : 0u};
        WORD wFlags = Has(strCall, 'p') ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD;
        if (Has(strCall, 'g'))
            wFlags |= DISPATCH_PROPERTYGET;
        UINT uArgErr = 0;
        const HRESULT hr = pObject->Invoke(CScriptReader::Number(strCall), Has(strCall, 'i') ? IID_IDispatch : IID_NULL,
                                           0, wFlags, Has(strCall, 'z') ? nullptr : &params,
                                           Has(strCall, 'r') ? nullptr : &values.Blank(), nullptr, &uArgErr);
        RequireKnownResult(hr, uArgErr, params.cArgs);
    }
    if (pObject->Release() != 0)
        FuzzFail("the object outlived its last reference");
    return 0;
}
