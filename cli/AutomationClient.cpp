// The tool's only door to the formula engine.
//
// The engine lives in an in-process automation server. The tool creates it as
// any automation client does, by ProgID through CoCreateInstance, and calls it
// only through IDispatch: each method name is turned into its DISPID once with
// GetIDsOfNames, and every call goes through Invoke with VARIANT arguments.
// Texts cross as BSTRs, the out-parameters of Calculate, CallBuiltin and
// SolveFor as references.
//
// Finding the server. The tool keeps no state of its own: it loads the server
// library that lies beside its executable (or, installed, in the lib folder
// beside its bin folder) and asks the library's DllGetClassObject for the
// engine's class, as COM does after reading the registry, but without reading
// or writing any registry. So a tool always runs the library it was built or
// installed with. $FORMULA_SERVER names another library to use instead. Only
// when there is no library beside it does the tool ask the registry, which it
// only reads; registering is the person's choice (formula --register).
#include "cli/AutomationClient.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "cli/AutoBstr.h"
#include "cli/AutomationError.h"
#include "platform/Utf16.h"
#include "platform/RegistryFile.h"

namespace {

// The published method names, in DISPID order 1 to 15.
constexpr const char* METHOD_NAMES[] = {
    "Compile",            "GetMissingVariable", "AssignVariable", "ClearFormula",
    "SetAngleMode",       "CallBuiltin",        "SetBuiltinNameSet", "GetBuiltinId",
    "Calculate",          "GetBuiltinNameById", "GetSyntaxClass", "GetBuiltinInvertible",
    "SolveFor",           "GetErrorText",       "GetErrorPosition",
};

enum : std::size_t {
    METHOD_COMPILE,
    METHOD_GET_MISSING_VARIABLE,
    METHOD_ASSIGN_VARIABLE,
    METHOD_CLEAR_FORMULA,
    METHOD_SET_ANGLE_MODE,
    METHOD_CALL_BUILTIN,
    METHOD_SET_BUILTIN_NAME_SET,
    METHOD_GET_BUILTIN_ID,
    METHOD_CALCULATE,
    METHOD_GET_BUILTIN_NAME_BY_ID,
    METHOD_GET_SYNTAX_CLASS,
    METHOD_GET_BUILTIN_INVERTIBLE,
    METHOD_SOLVE_FOR,
    METHOD_GET_ERROR_TEXT,
    METHOD_GET_ERROR_POSITION,
};
static_assert(std::size(METHOD_NAMES) == METHOD_GET_ERROR_POSITION + 1, "one name per method");
// The methods from here on came later: a server without them still serves
// the tool, which then tells errors by their status alone.
constexpr std::size_t FIRST_OPTIONAL_METHOD = METHOD_GET_ERROR_TEXT;

using COleString = std::basic_string<OLECHAR>;
using PFN_REGISTER = HRESULT(STDMETHODCALLTYPE*)();

constexpr const char* SERVER_PROGID = "Formula.Engine";
constexpr const char* SERVER_VARIABLE = "FORMULA_SERVER";
// {147CA07F-3B20-429C-A351-BA994EDA8F6A}, the published class of the engine.
constexpr CLSID ENGINE_CLASS = {0x147CA07F, 0x3B20, 0x429C, {0xA3, 0x51, 0xBA, 0x99, 0x4E, 0xDA, 0x8F, 0x6A}};

// The directory of the running executable with its trailing separator; empty
// when the system cannot tell.
COleString ExecutableDirectory()
{
    COleString strPath(4096, OLECHAR(0));
    const DWORD nLength = GetModuleFileNameW(nullptr, strPath.data(), static_cast<DWORD>(strPath.size()));
    if (nLength == 0 || nLength >= strPath.size())
        return COleString();
    strPath.resize(nLength);
    const std::size_t nSlash = strPath.find_last_of(Utf8ToUtf16Replacing("/\\"));
    return nSlash == COleString::npos ? COleString() : strPath.substr(0, nSlash + 1);
}

std::string Shown(const COleString& strPath)
{
    return Utf16ToUtf8Replacing(strPath.c_str(), OleLength(strPath.c_str()));
}

// The libraries a tool looks for, in order: beside the executable, then in
// the lib folder of an installation (bin/formula and lib/libformula.so).
std::vector<COleString> NeighbourPlaces()
{
    const COleString strDirectory = ExecutableDirectory();
    if (strDirectory.empty())
        return {};
    const COleString strFile = Utf8ToUtf16Replacing(CAutomationClient::ServerFileName());
    return {strDirectory + strFile, strDirectory + Utf8ToUtf16Replacing("../lib/") + strFile};
}

// The server library the tool uses, named by $FORMULA_SERVER or found beside
// it; empty when there is none. bNamed tells that $FORMULA_SERVER named it.
COleString ChosenLibrary(bool& bNamed)
{
    const char* pszServer = std::getenv(SERVER_VARIABLE);
    bNamed = pszServer != nullptr && *pszServer != '\0';
    if (bNamed)
        return Utf8ToUtf16Replacing(pszServer);
    for (const COleString& strPlace : NeighbourPlaces()) {
        std::string strNarrow;
        if (!Utf16ToUtf8(strPlace.c_str(), strPlace.size(), strNarrow))
            continue;
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::path(strNarrow), error))
            return strPlace;
    }
    return COleString();
}

// The library at strPath, loaded once for the life of the process: objects
// may outlive every reference the tool knows of, as with COM itself. Null
// when it cannot be loaded.
HMODULE LoadedLibrary(const COleString& strPath)
{
    static std::map<COleString, HMODULE> s_loaded;
    const auto it = s_loaded.find(strPath);
    if (it != s_loaded.end())
        return it->second;
    const HMODULE hModule = LoadLibraryW(strPath.c_str());
    if (hModule != nullptr)
        s_loaded.emplace(strPath, hModule);
    return hModule;
}

// An entry point of a loaded library, through the generic function pointer
// type, which converts to any other.
template <typename PFN>
PFN EntryPoint(HMODULE hModule, const char* pszName)
{
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName)));
}

// An engine from the library at strPath, asked directly for its class.
IDispatch* CreateFromLibrary(const COleString& strPath)
{
    const std::string strShown = Shown(strPath);
    const HMODULE hModule = LoadedLibrary(strPath);
    if (hModule == nullptr)
        throw CAutomationError(CO_E_DLLNOTFOUND, "cannot load the formula server " + strShown);
    const auto pfnGetClassObject = EntryPoint<LPFNGETCLASSOBJECT>(hModule, "DllGetClassObject");
    if (pfnGetClassObject == nullptr)
        throw CAutomationError(CO_E_ERRORINDLL, strShown + " is not a formula server: it has no DllGetClassObject");
    IClassFactory* pFactory = nullptr;
    HRESULT hr = pfnGetClassObject(ENGINE_CLASS, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    IDispatch* pDispatch = nullptr;
    if (SUCCEEDED(hr)) {
        hr = pFactory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&pDispatch));
        pFactory->Release();
    }
    if (FAILED(hr))
        throw CAutomationError(hr, "the formula server " + strShown + " creates no engine");
    return pDispatch;
}

HRESULT CreateByProgId(IDispatch** ppDispatch)
{
    CLSID clsid;
    const CAutoBstr progId(SERVER_PROGID);
    const HRESULT hr = CLSIDFromProgID(progId.Get(), &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(ppDispatch));
}

// Why the registry refused a registration, in a person's words, with the file
// that holds the registry where it is one.
std::string RegistryFailure(HRESULT hr)
{
    // ERROR_DIRECTORY_NOT_SUPPORTED, which not every Windows SDK names.
    constexpr LONG ERROR_IS_DIRECTORY = 336;
    struct CAUSE {
        LONG nError;
        const char* pszText;
    };
    static constexpr CAUSE CAUSES[] = {
        {ERROR_ACCESS_DENIED, "permission denied"},
        {ERROR_DIRECTORY, "not a directory"},
        {ERROR_IS_DIRECTORY, "is a directory"},
        {ERROR_ENVVAR_NOT_FOUND, "no home directory (set HOME or FORMULA_REGISTRY)"},
        {ERROR_WRITE_PROTECT, "read-only file system"},
        {ERROR_DISK_FULL, "no space left on the device"},
        {ERROR_CANT_RESOLVE_FILENAME, "too many levels of symbolic links"},
    };
    char szCode[32];
    std::snprintf(szCode, sizeof szCode, "error 0x%08X", static_cast<unsigned>(hr));
    std::string strCause = szCode;
    for (const CAUSE& cause : CAUSES)
        if (hr == HRESULT_FROM_WIN32(cause.nError))
            strCause = cause.pszText;
    const std::string strFile = RegistryFileName();
    return strFile.empty() ? strCause : "the registry " + strFile + ": " + strCause;
}

// The engine, from the library the tool uses, else through the registry;
// strUsed receives the library's path, or what the registry named.
IDispatch* FindServer(std::string& strUsed)
{
    bool bNamed = false;
    const COleString strLibrary = ChosenLibrary(bNamed);
    if (!strLibrary.empty()) {
        strUsed = Shown(strLibrary);
        return CreateFromLibrary(strLibrary);
    }
    IDispatch* pDispatch = nullptr;
    if (SUCCEEDED(CreateByProgId(&pDispatch))) {
        strUsed = std::string(SERVER_PROGID) + " from the registry";
        return pDispatch;
    }
    const std::string strFile = CAutomationClient::ServerFileName();
    const std::string strDirectory = Shown(ExecutableDirectory());
    throw CAutomationError(REGDB_E_CLASSNOTREG,
                           "the formula server is not available: there is no " + strFile + " beside this program" +
                               (strDirectory.empty() ? std::string() : " (in " + strDirectory + ")") + ", and " +
                               SERVER_PROGID + " is not registered (set " + SERVER_VARIABLE +
                               " to the library's path)");
}

VARIANT TextArg(const CAutoBstr& text)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = text.Get();
    return arg;
}

VARIANT Int32Arg(std::int32_t nValue)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = nValue;
    return arg;
}

VARIANT Int16Arg(std::int16_t nValue)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I2;
    arg.iVal = nValue;
    return arg;
}

VARIANT VariantRefArg(VARIANT* pTarget)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_VARIANT;
    arg.pvarVal = pTarget;
    return arg;
}

VARIANT Int32RefArg(LONG* pTarget)
{
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = pTarget;
    return arg;
}

// A long or BOOL result as a number, whatever integer type it came in.
std::int32_t ResultAsInt32(const CAutoVariant& result, std::size_t nMethod)
{
    const VARIANT& value = result.Get();
    if (value.vt == VT_I4)
        return value.lVal;
    if (value.vt == VT_BOOL)
        return value.boolVal != 0 ? 1 : 0;
    CAutoVariant converted;
    // Windows declares the source without const; it is only read.
    if (FAILED(VariantChangeType(converted.Receive(), const_cast<VARIANT*>(&value), 0, VT_I4)))
        throw CAutomationError(DISP_E_TYPEMISMATCH,
                               std::string("the engine's ") + METHOD_NAMES[nMethod] + " returned an unexpected type");
    return converted.Get().lVal;
}

}  // namespace

CAutomationClient::CAutomationClient()
{
    const HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        throw CAutomationError(hr, "the automation library cannot start");
    m_bComInitialized = true;
    try {
        m_pDispatch = FindServer(m_strServer);
        for (std::size_t i = 0; i < METHOD_COUNT; ++i) {
            CAutoBstr name(METHOD_NAMES[i]);
            LPOLESTR pszName = name.Get();
            const HRESULT hrName = m_pDispatch->GetIDsOfNames(IID_NULL, &pszName, 1, LOCALE_USER_DEFAULT,
                                                              &m_aDispIds[i]);
            if (FAILED(hrName) && i >= FIRST_OPTIONAL_METHOD)
                m_aDispIds[i] = DISPID_UNKNOWN;
            else if (FAILED(hrName))
                throw CAutomationError(hrName, std::string("the formula server has no method ") + METHOD_NAMES[i]);
        }
    } catch (...) {
        if (m_pDispatch != nullptr)
            m_pDispatch->Release();
        CoUninitialize();
        throw;
    }
}

CAutomationClient::~CAutomationClient()
{
    m_pDispatch->Release();
    if (m_bComInitialized)
        CoUninitialize();
}

std::string CAutomationClient::ServerFileName()
{
    return FORMULA_SERVER_FILE_NAME;
}

std::string CAutomationClient::Register(bool bRegister)
{
    bool bNamed = false;
    const COleString strLibrary = ChosenLibrary(bNamed);
    const std::string strFile = ServerFileName();
    if (strLibrary.empty())
        throw CAutomationError(CO_E_DLLNOTFOUND, "there is no " + strFile + " beside this program to " +
                                                     (bRegister ? "register" : "unregister") + " (set " +
                                                     SERVER_VARIABLE + " to the library's path)");
    const std::string strShown = Shown(strLibrary);
    const HMODULE hModule = LoadedLibrary(strLibrary);
    if (hModule == nullptr)
        throw CAutomationError(CO_E_DLLNOTFOUND, "cannot load the formula server " + strShown);
    const char* pszEntry = bRegister ? "DllRegisterServer" : "DllUnregisterServer";
    const auto pfnRegister = EntryPoint<PFN_REGISTER>(hModule, pszEntry);
    if (pfnRegister == nullptr)
        throw CAutomationError(CO_E_ERRORINDLL, strShown + " is not a formula server: it has no " + pszEntry);
    const HRESULT hr = pfnRegister();
    if (FAILED(hr))
        throw CAutomationError(hr, std::string("the formula server ") + strShown + " cannot " +
                                       (bRegister ? "register" : "unregister") + " itself: " + RegistryFailure(hr));
    const std::string strRegistry = RegistryFileName();
    return (bRegister ? "registered " : "unregistered ") + strShown + " as " + SERVER_PROGID +
           (strRegistry.empty() ? std::string() : " (registry " + strRegistry + ")");
}

CAutoVariant CAutomationClient::Invoke(std::size_t nMethod, VARIANT* pReversedArgs, UINT nArgs)
{
    DISPPARAMS params{pReversedArgs, nullptr, nArgs, 0};
    CAutoVariant result;
    EXCEPINFO exception{};
    UINT nArgError = 0;
    const HRESULT hr = m_pDispatch->Invoke(m_aDispIds[nMethod], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                           &params, result.Receive(), &exception, &nArgError);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (FAILED(hr))
        throw CAutomationError(hr, std::string("the engine's ") + METHOD_NAMES[nMethod] + " failed");
    return result;
}

std::int32_t CAutomationClient::Compile(const std::string& strText)
{
    const CAutoBstr text(strText);
    VARIANT args[] = {TextArg(text)};
    return ResultAsInt32(Invoke(METHOD_COMPILE, args, 1), METHOD_COMPILE);
}

CAutoVariant CAutomationClient::GetMissingVariable()
{
    return Invoke(METHOD_GET_MISSING_VARIABLE, nullptr, 0);
}

bool CAutomationClient::AssignVariable(const std::string& strName, const VARIANT& value)
{
    const CAutoBstr name(strName);
    VARIANT args[] = {value, TextArg(name)};
    return ResultAsInt32(Invoke(METHOD_ASSIGN_VARIABLE, args, 2), METHOD_ASSIGN_VARIABLE) != 0;
}

bool CAutomationClient::AssignVariable(BSTR bstrName, const VARIANT& value)
{
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = bstrName;
    VARIANT args[] = {value, name};
    const CAutoVariant result = Invoke(METHOD_ASSIGN_VARIABLE, args, 2);
    return result.vt == VT_BOOL ? result.boolVal != 0 : ResultAsInt32(result, METHOD_ASSIGN_VARIABLE) != 0;
}

void CAutomationClient::ClearFormula()
{
    Invoke(METHOD_CLEAR_FORMULA, nullptr, 0);
}

bool CAutomationClient::SetAngleMode(std::int16_t nMode)
{
    VARIANT args[] = {Int16Arg(nMode)};
    return ResultAsInt32(Invoke(METHOD_SET_ANGLE_MODE, args, 1), METHOD_SET_ANGLE_MODE) != 0;
}

std::int32_t CAutomationClient::CallBuiltin(const VARIANT& operand1, const VARIANT& operand2, std::int16_t nId,
                                            CAutoVariant& result)
{
    VARIANT args[] = {VariantRefArg(result.Receive()), Int16Arg(nId), operand2, operand1};
    return ResultAsInt32(Invoke(METHOD_CALL_BUILTIN, args, 4), METHOD_CALL_BUILTIN);
}

bool CAutomationClient::SetBuiltinNameSet(std::int32_t nNameSet)
{
    VARIANT args[] = {Int32Arg(nNameSet)};
    return ResultAsInt32(Invoke(METHOD_SET_BUILTIN_NAME_SET, args, 1), METHOD_SET_BUILTIN_NAME_SET) != 0;
}

std::int32_t CAutomationClient::GetBuiltinId(const std::string& strName)
{
    const CAutoBstr name(strName);
    VARIANT args[] = {TextArg(name)};
    return ResultAsInt32(Invoke(METHOD_GET_BUILTIN_ID, args, 1), METHOD_GET_BUILTIN_ID);
}

std::int32_t CAutomationClient::Calculate(CAutoVariant& result)
{
    VARIANT args[] = {VariantRefArg(result.Receive())};
    return ResultAsInt32(Invoke(METHOD_CALCULATE, args, 1), METHOD_CALCULATE);
}

std::string CAutomationClient::GetBuiltinNameById(std::int32_t nId)
{
    VARIANT args[] = {Int32Arg(nId)};
    return Invoke(METHOD_GET_BUILTIN_NAME_BY_ID, args, 1).Text();
}

std::int32_t CAutomationClient::GetSyntaxClass(std::int32_t nId)
{
    VARIANT args[] = {Int32Arg(nId)};
    return ResultAsInt32(Invoke(METHOD_GET_SYNTAX_CLASS, args, 1), METHOD_GET_SYNTAX_CLASS);
}

bool CAutomationClient::GetBuiltinInvertible(std::int32_t nId)
{
    VARIANT args[] = {Int32Arg(nId)};
    return ResultAsInt32(Invoke(METHOD_GET_BUILTIN_INVERTIBLE, args, 1), METHOD_GET_BUILTIN_INVERTIBLE) != 0;
}

std::string CAutomationClient::SolveFor(const std::string& strName, std::int32_t& nStatus)
{
    const CAutoBstr name(strName);
    LONG nSolveStatus = 0;
    VARIANT args[] = {Int32RefArg(&nSolveStatus), TextArg(name)};
    CAutoVariant text = Invoke(METHOD_SOLVE_FOR, args, 2);
    nStatus = nSolveStatus;
    return text.Text();
}

std::string CAutomationClient::GetErrorText()
{
    if (m_aDispIds[METHOD_GET_ERROR_TEXT] == DISPID_UNKNOWN)
        return std::string();
    return Invoke(METHOD_GET_ERROR_TEXT, nullptr, 0).Text();
}

std::int32_t CAutomationClient::GetErrorPosition()
{
    if (m_aDispIds[METHOD_GET_ERROR_POSITION] == DISPID_UNKNOWN)
        return 0;
    return ResultAsInt32(Invoke(METHOD_GET_ERROR_POSITION, nullptr, 0), METHOD_GET_ERROR_POSITION);
}
