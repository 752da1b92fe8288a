// A client that binds early: it finds the engine's type library through the
// registry (LoadRegTypeLib) and through an engine's GetTypeInfo, and checks
// that both describe every member of the dispatch table with its DISPID,
// name, result, parameter count, parameter types and by-reference flags,
// and finds each published name at its DISPID.
//
// A failed check prints its actual and expected value; the last line is
// "N passed, N failed" and the exit code is 1 when a check failed.
#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "platform/Platform.h"
#include "tests/wine/ClientChecks.h"
#include "server/DispatchTable.h"
#include "server/TypeLibrary.h"

namespace {

std::string Narrow(const OLECHAR* psz)
{
    std::string strText;
    for (; psz != nullptr && *psz != 0; ++psz)
        strText += *psz < 0x80 ? static_cast<char>(*psz) : '?';
    return strText;
}

// A type as the library describes it: "I4", "BSTR", "VARIANT", "BOOL",
// "VOID", "I2", a reference as "PTR I4".
std::string TypeText(const TYPEDESC& type)
{
    switch (type.vt) {
    case VT_PTR: return "PTR " + TypeText(*type.lptdesc);
    case VT_I2: return "I2";
    case VT_I4: return "I4";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_BOOL: return "BOOL";
    case VT_VOID: return "VOID";
    default: return "VT " + std::to_string(type.vt);
    }
}

std::string ResultText(EResult eResult)
{
    switch (eResult) {
    case RESULT_NONE: return "VOID";
    case RESULT_LONG: return "I4";
    case RESULT_BOOL: return "BOOL";
    case RESULT_TEXT: return "BSTR";
    case RESULT_VARIANT: return "VARIANT";
    }
    return "?";
}

// A parameter as "type in|out".
std::string ParamText(EParam eParam)
{
    switch (eParam) {
    case PARAM_TEXT: return "BSTR in";
    case PARAM_VARIANT: return "VARIANT in";
    case PARAM_SHORT: return "I2 in";
    case PARAM_LONG: return "I4 in";
    case PARAM_OUT_VARIANT: return "PTR VARIANT out";
    case PARAM_OUT_LONG: return "PTR I4 out";
    case PARAM_NONE: break;
    }
    return "?";
}

std::string Signature(const DISPATCH_MEMBER& member)
{
    std::string strText = ResultText(member.eResult) + " " + member.pszName + "(";
    for (UINT i = 0; i < ParamCount(member); ++i)
        strText += (i == 0 ? "" : ", ") + ParamText(member.params[i]);
    return strText + ")";
}

std::string Signature(ITypeInfo* pInfo, const FUNCDESC& func)
{
    BSTR bstrName = nullptr;
    pInfo->GetDocumentation(func.memid, &bstrName, nullptr, nullptr, nullptr);
    std::string strText = TypeText(func.elemdescFunc.tdesc) + " " + Narrow(bstrName) + "(";
    SysFreeString(bstrName);
    for (SHORT i = 0; i < func.cParams; ++i) {
        const ELEMDESC& param = func.lprgelemdescParam[i];
        const USHORT wFlags = param.paramdesc.wParamFlags;
        strText += (i == 0 ? "" : ", ") + TypeText(param.tdesc) +
                   ((wFlags & PARAMFLAG_FOUT) != 0 ? " out" : (wFlags & PARAMFLAG_FIN) != 0 ? " in" : " none");
    }
    return strText + ")";
}

// Compares the described interface with the dispatch table, member by member.
void CheckMembers(const std::string& strWhere, ITypeInfo* pInfo)
{
    if (pInfo == nullptr) {
        Check(strWhere + ": type information", "none", "the engine's interface");
        return;
    }
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pInfo->GetTypeAttr(&pAttr))) {
        Check(strWhere + ": GetTypeAttr", "failed", "S_OK");
        return;
    }
    Check(strWhere + ": kind", std::to_string(pAttr->typekind), std::to_string(TKIND_DISPATCH));
    Check(strWhere + ": interface", IsEqualGUID(pAttr->guid, ENGINE_DIID) ? "ENGINE_DIID" : "another", "ENGINE_DIID");
    std::map<DISPID, std::string> described;
    for (UINT i = 0; i < pAttr->cFuncs; ++i) {
        FUNCDESC* pFunc = nullptr;
        if (FAILED(pInfo->GetFuncDesc(i, &pFunc)))
            continue;
        described[pFunc->memid] = Signature(pInfo, *pFunc);
        Check(strWhere + ": kind of member " + std::to_string(pFunc->memid), std::to_string(pFunc->funckind),
              std::to_string(FUNC_DISPATCH));
        pInfo->ReleaseFuncDesc(pFunc);
    }
    pInfo->ReleaseTypeAttr(pAttr);
    Check(strWhere + ": member count", std::to_string(described.size()), std::to_string(std::size(DISPATCH_MEMBERS)));
    for (const DISPATCH_MEMBER& member : DISPATCH_MEMBERS) {
        const auto it = described.find(member.dispid);
        Check(strWhere + ": DISPID " + std::to_string(member.dispid), it == described.end() ? "(none)" : it->second,
              Signature(member));
    }
}

// The library finds each published name at the DISPID clients were compiled
// against, whatever the dispatch table says: the first thirteen never move,
// and the later members follow them.
void CheckPublishedNames(const std::string& strWhere, ITypeInfo* pInfo)
{
    if (pInfo == nullptr)
        return;
    const char* const published[] = {
        "Compile",        "GetMissingVariable",   "AssignVariable", "ClearFormula", "SetAngleMode",
        "CallBuiltin",    "SetBuiltinNameSet",    "GetBuiltinId",   "Calculate",    "GetBuiltinNameById",
        "GetSyntaxClass", "GetBuiltinInvertible", "SolveFor",       "GetErrorText", "GetErrorPosition",
    };
    for (std::size_t i = 0; i < std::size(published); ++i) {
        std::basic_string<OLECHAR> strName(published[i], published[i] + std::char_traits<char>::length(published[i]));
        LPOLESTR pszName = strName.data();
        MEMBERID memid = MEMBERID_NIL;
        const HRESULT hr = pInfo->GetIDsOfNames(&pszName, 1, &memid);
        Check(strWhere + ": " + published[i], Hex(hr) + " " + std::to_string(memid),
              Hex(S_OK) + " " + std::to_string(i + 1));
    }
}

}  // namespace

int main()
{
    Check("CoInitialize", Hex(CoInitialize(nullptr)), Hex(S_OK));

    ITypeLib* pLib = nullptr;
    Check("LoadRegTypeLib", Hex(LoadRegTypeLib(ENGINE_LIBID, TYPELIB_MAJOR, TYPELIB_MINOR, 0, &pLib)), Hex(S_OK));
    if (pLib != nullptr) {
        ITypeInfo* pInfo = nullptr;
        Check("GetTypeInfoOfGuid", Hex(pLib->GetTypeInfoOfGuid(ENGINE_DIID, &pInfo)), Hex(S_OK));
        CheckMembers("registered library", pInfo);
        CheckPublishedNames("registered library", pInfo);
        if (pInfo != nullptr)
            pInfo->Release();
        BSTR bstrName = nullptr;
        pLib->GetDocumentation(-1, &bstrName, nullptr, nullptr, nullptr);
        Check("library name", Narrow(bstrName), ENGINE_LIBRARY_NAME);
        SysFreeString(bstrName);
        pLib->Release();
    }

    CLSID clsid = {};
    Check("CLSIDFromProgID", Hex(CLSIDFromProgID(OLESTR("Formula.Engine"), &clsid)), Hex(S_OK));
    IDispatch* pEngine = nullptr;
    Check("CoCreateInstance",
          Hex(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&pEngine))),
          Hex(S_OK));
    if (pEngine != nullptr) {
        UINT nCount = 0;
        const HRESULT hrCount = pEngine->GetTypeInfoCount(&nCount);
        Check("GetTypeInfoCount", Hex(hrCount) + " " + std::to_string(nCount), Hex(S_OK) + " 1");
        ITypeInfo* pInfo = nullptr;
        Check("GetTypeInfo", Hex(pEngine->GetTypeInfo(0, 0, &pInfo)), Hex(S_OK));
        CheckMembers("object's type information", pInfo);
        CheckPublishedNames("object's type information", pInfo);
        if (pInfo != nullptr)
            pInfo->Release();
        pInfo = reinterpret_cast<ITypeInfo*>(&nCount);
        const HRESULT hrOther = pEngine->GetTypeInfo(1, 0, &pInfo);
        Check("GetTypeInfo(1)", Hex(hrOther) + (pInfo == nullptr ? " null" : " set"), Hex(DISP_E_BADINDEX) + " null");
        // Early binding asks for the interface by its own IID.
        IDispatch* pTyped = nullptr;
        Check("QueryInterface(IFormulaEngine)",
              Hex(pEngine->QueryInterface(ENGINE_DIID, reinterpret_cast<void**>(&pTyped))), Hex(S_OK));
        if (pTyped != nullptr)
            pTyped->Release();
        pEngine->Release();
    }
    CoUninitialize();

    return CheckSummary();
}
