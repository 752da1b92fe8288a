// A client of the server library that reaches it only as automation clients
// do: the library loaded at run time, its three exported entry points, the
// class factory and IDispatch. Nothing of the engine is linked into the test
// program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AutoVariant.h"
#include "platform/Platform.h"
#include "tests/support/ValueText.h"

// {147CA07F-3B20-429C-A351-BA994EDA8F6A}, as clients know it.
inline constexpr CLSID TEST_ENGINE_CLSID = {0x147CA07F, 0x3B20, 0x429C,
                                            {0xA3, 0x51, 0xBA, 0x99, 0x4E, 0xDA, 0x8F, 0x6A}};

// The entry points of the server library, loaded once for the test program;
// all null when the library cannot be loaded.
struct SERVER_ENTRY_POINTS {
    LPFNGETCLASSOBJECT pfnGetClassObject;
    LPFNCANUNLOADNOW pfnCanUnloadNow;
    HRESULT (*pfnRegisterServer)();
    HRESULT (*pfnUnregisterServer)();
};
const SERVER_ENTRY_POINTS& Server();
// The path of the server library the tests load.
std::filesystem::path ServerPath();

// A VARIANT the test owns.
using CVar = CAutoVariant;

CVar Empty();
CVar Null();
CVar Short(std::int16_t n);
CVar Long(std::int32_t n);
CVar Double(double d);
CVar Float(float f);
CVar Bool(bool b);
CVar Text(const char* pszUtf8);

// The UTF-16 form of UTF-8 text, and back.
std::basic_string<OLECHAR> Wide(const char* pszUtf8);
std::string Narrow(const OLECHAR* psz);

// How an argument is passed.
enum EPass {
    PASS_VALUE,           // the value itself
    PASS_BYREF_VARIANT,   // VT_BYREF | VT_VARIANT pointing at the value
    PASS_BYREF_TYPED,     // VT_BYREF | the value's type, pointing at its data
};

// One argument of a call. A reference points at `value`, which shows what
// the method wrote through it once the call returns.
struct ARG {
    EPass ePass;
    CVar value;
};

inline ARG Val(CVar value) { return {PASS_VALUE, std::move(value)}; }
inline ARG Ref(CVar value) { return {PASS_BYREF_VARIANT, std::move(value)}; }
inline ARG TypedRef(CVar value) { return {PASS_BYREF_TYPED, std::move(value)}; }

// An engine object held through IDispatch, released with this object.
class CEngineClient {
public:
    // A new engine from the server's class factory (null when none can be
    // had; the calling test then fails).
    CEngineClient();
    // Takes over the caller's reference.
    explicit CEngineClient(IDispatch* pDispatch) : m_pDispatch(pDispatch) {}
    ~CEngineClient();
    CEngineClient(const CEngineClient&) = delete;
    CEngineClient& operator=(const CEngineClient&) = delete;

    IDispatch* Get() const { return m_pDispatch; }

    // The DISPID of a method name; DISPID_UNKNOWN when the object does not
    // know it.
    DISPID Id(const char* pszMethod) const;

    // Invokes the method with args in declaration order (they travel in
    // reverse, as DISPPARAMS wants them). pResult receives the result. The
    // last cNamedArgs arguments are sent as named (DISPID 0 and up).
    HRESULT Invoke(DISPID dispid, std::vector<ARG>& args, VARIANT* pResult = nullptr, UINT* puArgErr = nullptr,
                   WORD wFlags = DISPATCH_METHOD, UINT cNamedArgs = 0) const;

    // Calls a method by name and describes its result; a failed call is
    // described as "HRESULT 0x...".
    std::string Call(const char* pszMethod, std::vector<ARG>& args) const;
    std::string Call(const char* pszMethod, std::vector<ARG>&& args = {}) const;

private:
    IDispatch* m_pDispatch = nullptr;
};

// An engine object as a client of the corpus (tests/support/CorpusRunner.h):
// every call through IDispatch, by name. A call that fails in IDispatch
// itself answers a status of -1 (or a refusal).
class CServerCorpusClient {
public:
    explicit CServerCorpusClient(const CEngineClient& engine) : m_engine(engine) {}
    bool SetNameSet(std::int32_t nNameSet) const
    {
        return m_engine.Call("SetBuiltinNameSet", {Val(Long(nNameSet))}) == "BOOL true";
    }
    bool SetAngleMode(std::int16_t nAngleMode) const
    {
        return m_engine.Call("SetAngleMode", {Val(Short(nAngleMode))}) == "BOOL true";
    }
    std::int32_t Compile(const std::string& strFormula) const
    {
        return Status(m_engine.Call("Compile", {Val(Text(strFormula.c_str()))}));
    }
    bool Assign(const std::string& strName, const VARIANT& value) const
    {
        CVar copy;
        VariantCopy(&copy, &value);
        return m_engine.Call("AssignVariable", {Val(Text(strName.c_str())), Val(std::move(copy))}) == "BOOL true";
    }
    // The result arrives in *pResult through the out-parameter.
    std::int32_t Calculate(VARIANT* pResult) const
    {
        std::vector<ARG> args = {Ref(Empty())};
        const std::int32_t nStatus = Status(m_engine.Call("Calculate", args));
        VariantCopy(pResult, &args[0].value);
        return nStatus;
    }

private:
    // The status an "I4 n" result holds; -1 for any other.
    static std::int32_t Status(const std::string& strResult)
    {
        return strResult.rfind("I4 ", 0) == 0 ? std::stoi(strResult.substr(3)) : -1;
    }

    const CEngineClient& m_engine;
};
