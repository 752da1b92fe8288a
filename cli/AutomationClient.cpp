// The tool's only door to the formula engine.
//
// The engine lives in an in-process automation server. The tool creates it as
// any automation client does, by ProgID through CoCreateInstance, and calls it
// only through IDispatch: each method name is turned into its DISPID once with
// GetIDsOfNames, and every call goes through Invoke with VARIANT arguments.
// Texts cross as BSTRs, the out-parameters of Calculate, CallBuiltin and
// SolveFor as references.
//
// Finding the server. A server that is registered is used as registered. A
// program run from a build tree or an unpacked archive should work before any
// installation step, so when the registry does not lead to a working server the
// tool registers the server library that lies beside its own executable (as
// regsvr32 would: load it and call DllRegisterServer) and asks the registry
// again. $FORMULA_SERVER names a server library to register and use instead;
// when it is set, only that library is tried.
#include "cli/AutomationClient.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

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

// A server library kept loaded while it registers and its first object is
// created, so that it is not unloaded and loaded again in between.
class CLoadedLibrary {
public:
    explicit CLoadedLibrary(const COleString& strPath) : m_hModule(LoadLibraryW(strPath.c_str())) {}
    ~CLoadedLibrary()
    {
        if (m_hModule != nullptr)
            FreeLibrary(m_hModule);
    }
    CLoadedLibrary(const CLoadedLibrary&) = delete;
    CLoadedLibrary& operator=(const CLoadedLibrary&) = delete;

    bool IsLoaded() const { return m_hModule != nullptr; }

    // The library's DllRegisterServer result; CO_E_ERRORINDLL when it has none.
    HRESULT Register() const
    {
        const FARPROC pProc = GetProcAddress(m_hModule, "DllRegisterServer");
        if (pProc == nullptr)
            return CO_E_ERRORINDLL;
        // Through the generic function pointer type, which converts to any other.
        const auto pfnRegister = reinterpret_cast<PFN_REGISTER>(reinterpret_cast<void (*)()>(pProc));
        return pfnRegister();
    }

private:
    HMODULE m_hModule;
};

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

// Registers the library at strPath and creates the engine through the
// registry while the library is still loaded. Throws CAutomationError, with
// strNotLoaded as its message when the library cannot be loaded.
IDispatch* RegisterAndCreate(const COleString& strPath, const std::string& strNotLoaded)
{
    const std::string strShown = Utf16ToUtf8Replacing(strPath.c_str(), OleLength(strPath.c_str()));
    const CLoadedLibrary library(strPath);
    if (!library.IsLoaded())
        throw CAutomationError(CO_E_DLLNOTFOUND, strNotLoaded);
    HRESULT hr = library.Register();
    if (FAILED(hr))
        throw CAutomationError(hr, "the formula server " + strShown + " cannot register itself: " + RegistryFailure(hr));
    IDispatch* pDispatch = nullptr;
    hr = CreateByProgId(&pDispatch);
    if (FAILED(hr))
        throw CAutomationError(hr, "the formula server " + strShown + " registered but creates no engine");
    return pDispatch;
}

IDispatch* FindServer()
{
    const char* pszServer = std::getenv(SERVER_VARIABLE);
    if (pszServer != nullptr && *pszServer != '\0') {
        return RegisterAndCreate(Utf8ToUtf16Replacing(pszServer),
                                 std::string("cannot load the formula server ") + pszServer);
    }

    IDispatch* pDispatch = nullptr;
    if (SUCCEEDED(CreateByProgId(&pDispatch)))
        return pDispatch;
    const std::string strFile = CAutomationClient::ServerFileName();
    return RegisterAndCreate(ExecutableDirectory() + Utf8ToUtf16Replacing(strFile),
                             std::string("the formula server is not available: ") + SERVER_PROGID +
                                 " is not registered and there is no " + strFile + " beside this program (set " +
                                 SERVER_VARIABLE + " to its path)");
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
        m_pDispatch = FindServer();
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
