// One formula engine object reached through its IDispatch, with a typed
// C++ method for each of its fifteen automation methods.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/AutoVariant.h"
#include "platform/Platform.h"

class CAutomationClient {
public:
    // Creates an engine object from the server library named by
    // $FORMULA_SERVER, else from the one beside this program (or in the lib
    // folder beside its bin folder), without the registry; only when there is
    // none, through the registry. Throws CAutomationError.
    CAutomationClient();
    ~CAutomationClient();
    CAutomationClient(const CAutomationClient&) = delete;
    CAutomationClient& operator=(const CAutomationClient&) = delete;

    // Every method throws CAutomationError when the call itself fails.
    std::int32_t Compile(const std::string& strText);
    CAutoVariant GetMissingVariable();
    bool AssignVariable(const std::string& strName, const VARIANT& value);
    // The same with the name as a BSTR the caller made once, for a loop that
    // assigns the same names many times.
    bool AssignVariable(BSTR bstrName, const VARIANT& value);
    void ClearFormula();
    bool SetAngleMode(std::int16_t nMode);
    // On status 0 result holds the value; otherwise it is left empty.
    std::int32_t CallBuiltin(const VARIANT& operand1, const VARIANT& operand2, std::int16_t nId,
                             CAutoVariant& result);
    bool SetBuiltinNameSet(std::int32_t nNameSet);
    std::int32_t GetBuiltinId(const std::string& strName);
    std::int32_t Calculate(CAutoVariant& result);
    std::string GetBuiltinNameById(std::int32_t nId);
    std::int32_t GetSyntaxClass(std::int32_t nId);
    bool GetBuiltinInvertible(std::int32_t nId);
    std::string SolveFor(const std::string& strName, std::int32_t& nStatus);
    // The message of the last failing call, and its place in the UTF-16
    // units of the text that call was given (0: no place). A server from
    // before these methods has no messages: "" and 0.
    std::string GetErrorText();
    std::int32_t GetErrorPosition();

    // The file name of the server library looked for beside this program.
    static std::string ServerFileName();
    // Registers (or unregisters) the library that an engine would come from,
    // by its DllRegisterServer (DllUnregisterServer), and says what was done.
    // Throws CAutomationError.
    static std::string Register(bool bRegister);
    // The path of the library the engine came from, or where the registry
    // found it.
    const std::string& ServerUsed() const { return m_strServer; }

private:
    static constexpr std::size_t METHOD_COUNT = 15;

    // Invokes method nMethod (an index into the method table) with the
    // arguments in reverse order, as DISPPARAMS wants them.
    CAutoVariant Invoke(std::size_t nMethod, VARIANT* pReversedArgs, UINT nArgs);

    IDispatch* m_pDispatch = nullptr;
    std::array<DISPID, METHOD_COUNT> m_aDispIds{};  // DISPID_UNKNOWN: a method the server lacks
    bool m_bComInitialized = false;
    std::string m_strServer;
};
