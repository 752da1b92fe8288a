/*
 * Loads the server library once, at run time, and calls it only through its exported entry points,
 * the class factory and IDispatch. Server() caches the entry points in a function-local static, so
 * every test shares one load of the library. CEngineClient turns each ARG into a VARIANTARG,
 * passed by value or by reference, and builds DISPPARAMS in reverse order. Call looks up a DISPID
 * by name, invokes it and turns the result, or a failure code, into text that tests can compare.
 */
#include "tests/server/ServerClient.h"

#include <cstdio>

#include "platform/Utf16.h"

// Two levels of macro make FORMULA_SERVER_PATH expand into its string before OLESTR joins its
// prefix to it.
#define FORMULA_WIDEN_(text) OLESTR(text)
#define FORMULA_WIDEN(text) FORMULA_WIDEN_(text)

namespace {

// Through the generic function type, which converts to any other.
template <class Function>
Function Export(HMODULE hModule, const char* pszName)
{
    // GetProcAddress returns one fixed pointer type; casting through void (*)() gives the
    // requested function type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName)));
}

SERVER_ENTRY_POINTS LoadServer()
{
    // Loaded for the life of the test program, as a COM client keeps it.
    const HMODULE hModule = LoadLibraryW(FORMULA_WIDEN(FORMULA_SERVER_PATH));
    // A library that cannot be loaded gives value-initialized entry points, all null.
    if (hModule == nullptr)
        return {};
    // The order matches the fields of SERVER_ENTRY_POINTS.
    return {Export<LPFNGETCLASSOBJECT>(hModule, "DllGetClassObject"),
            Export<LPFNCANUNLOADNOW>(hModule, "DllCanUnloadNow"),
            Export<HRESULT (*)()>(hModule, "DllRegisterServer"), Export<HRESULT (*)()>(hModule, "DllUnregisterServer")};
}

std::string Hex(HRESULT hr)
{
    char szText[16];
    // "0x" plus eight hex digits and the NUL take 11 bytes, so 16 is always enough.
    std::snprintf(szText, sizeof szText, "0x%08X", static_cast<unsigned>(hr));
    return szText;
}

}  // namespace

const SERVER_ENTRY_POINTS& Server()
{
    // The static is initialized once, on first use, so the library is loaded only once.
    static const SERVER_ENTRY_POINTS s_entryPoints = LoadServer();
    return s_entryPoints;
}

std::filesystem::path ServerPath()
{
    return FORMULA_SERVER_PATH;
}

CVar Empty()
{
    return CVar();
}

CVar Null()
{
    CVar var;
    var.vt = VT_NULL;
    return var;
}

CVar Short(std::int16_t n)
{
    return CAutoVariant::FromInt16(n);
}

CVar Long(std::int32_t n)
{
    return CAutoVariant::FromInt32(n);
}

CVar Double(double d)
{
    return CAutoVariant::FromDouble(d);
}

CVar Float(float f)
{
    CVar var;
    var.vt = VT_R4;
    var.fltVal = f;
    return var;
}

CVar Bool(bool b)
{
    CVar var;
    var.vt = VT_BOOL;
    var.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return var;
}

CVar Text(const char* pszUtf8)
{
    CVar var;
    var.vt = VT_BSTR;
    var.bstrVal = SysAllocString(Wide(pszUtf8).c_str());
    return var;
}

std::basic_string<OLECHAR> Wide(const char* pszUtf8)
{
    COleString strWide;
    Utf8ToUtf16(pszUtf8, strWide);
    return strWide;
}

std::string Narrow(const OLECHAR* psz)
{
    std::string strText;
    Utf16ToUtf8(psz, OleLength(psz), strText);
    return strText;
}

CEngineClient::CEngineClient()
{
    if (Server().pfnGetClassObject == nullptr)
        return;
    IClassFactory* pFactory = nullptr;
    if (FAILED(Server().pfnGetClassObject(TEST_ENGINE_CLSID, IID_IClassFactory, reinterpret_cast<void**>(&pFactory))))
        return;
    // The factory is released at once; m_pDispatch keeps its own reference to the object.
    pFactory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&m_pDispatch));
    pFactory->Release();
}

CEngineClient::~CEngineClient()
{
    if (m_pDispatch != nullptr)
        m_pDispatch->Release();
}

DISPID CEngineClient::Id(const char* pszMethod) const
{
    std::basic_string<OLECHAR> strName = Wide(pszMethod);
    LPOLESTR pszName = strName.data();
    DISPID dispid = DISPID_UNKNOWN;
    if (m_pDispatch == nullptr || FAILED(m_pDispatch->GetIDsOfNames(IID_NULL, &pszName, 1, 0, &dispid)))
        return DISPID_UNKNOWN;
    return dispid;
}

HRESULT CEngineClient::Invoke(DISPID dispid, std::vector<ARG>& args, VARIANT* pResult, UINT* puArgErr,
                              WORD wFlags, UINT cNamedArgs) const
{
    if (m_pDispatch == nullptr)
        return E_POINTER;
    std::vector<VARIANTARG> rgvarg(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        // DISPPARAMS wants its arguments last first, so args[0] lands at the end of rgvarg.
        VARIANTARG& arg = rgvarg[args.size() - 1 - i];
        VARIANT& value = args[i].value;
        switch (args[i].ePass) {
        case PASS_VALUE:
            // A shallow copy, never cleared here, so the ARG keeps ownership of the data.
            arg = value;  // a view: the call only reads it
            break;
        case PASS_BYREF_VARIANT:
            VariantInit(&arg);
            arg.vt = VT_BYREF | VT_VARIANT;
            arg.pvarVal = &value;
            break;
        case PASS_BYREF_TYPED:
            VariantInit(&arg);
            arg.vt = static_cast<VARTYPE>(VT_BYREF | value.vt);
            arg.byref = &value.llVal;  // every scalar starts where the union does
            break;
        }
    }
    std::vector<DISPID> named(cNamedArgs);
    for (UINT i = 0; i < cNamedArgs; ++i)
        named[i] = static_cast<DISPID>(i);
    DISPPARAMS params = {rgvarg.data(), named.data(), static_cast<UINT>(rgvarg.size()), cNamedArgs};
    return m_pDispatch->Invoke(dispid, IID_NULL, 0, wFlags, &params, pResult, nullptr, puArgErr);
}

std::string CEngineClient::Call(const char* pszMethod, std::vector<ARG>&& args) const
{
    // Inside the function the named rvalue is an lvalue, so this forwards to the lvalue overload.
    return Call(pszMethod, args);
}

std::string CEngineClient::Call(const char* pszMethod, std::vector<ARG>& args) const
{
    CVar result;
    // An unknown name gives DISPID_UNKNOWN, and the failed Invoke that follows is reported as
    // "HRESULT 0x...".
    const HRESULT hr = Invoke(Id(pszMethod), args, &result);
    return SUCCEEDED(hr) ? Describe(result) : "HRESULT " + Hex(hr);
}
