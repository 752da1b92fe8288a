// An automation client of the engine, as a C++ program on Windows writes one:
// COM is initialised, the class is found by its ProgID, an engine is created
// with CoCreateInstance and driven through IDispatch::Invoke by DISPID. After
// the client releases its engines the library must agree to be unloaded.
//
// A failed check prints its actual and expected value; the last line is
// "N passed, N failed" and the exit code is 1 when a check failed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/AutoVariant.h"
#include "platform/Platform.h"
#include "tests/wine/ClientChecks.h"

namespace {

// Each char is widened by its value, so ASCII text arrives unchanged; every name and formula
// passed here is ASCII.
std::basic_string<OLECHAR> Wide(const std::string& strText)
{
    return std::basic_string<OLECHAR>(strText.begin(), strText.end());
}

// Reads exactly nLength code units, so a BSTR is read to its stored length rather than to a zero.
// Units from 0x80 up become '?', so any non-ASCII text still compares as a plain string.
std::string Narrow(const OLECHAR* psz, std::size_t nLength)
{
    std::string strText;
    for (std::size_t i = 0; i < nLength; ++i)
        strText += psz[i] < 0x80 ? static_cast<char>(psz[i]) : '?';
    return strText;
}

// With 15 significant digits and %g, 7.5 prints as "7.5" and a whole 3.0 as "3". That is why the
// expected texts read "R8 3" and "R8 42".
std::string Number(double d)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.15g", d);
    return buffer;
}

// "I4 5", "BSTR text", "BOOL true", "R8 7.5", "EMPTY", "ARRAY 1;2;3" ...
std::string Describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_R8: return "R8 " + Number(v.dblVal);
    // A VT_BOOL holding anything other than VARIANT_TRUE or VARIANT_FALSE shows as "BOOL ?", so a
    // wrong encoding of true fails the check.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? "BOOL true" : v.boolVal == VARIANT_FALSE ? "BOOL false" : "BOOL ?";
    // A null BSTR reads "BSTR null", while an empty one reads "BSTR " with a trailing space; the
    // expected empty results rely on the second form.
    case VT_BSTR: return v.bstrVal == nullptr ? "BSTR null" : "BSTR " + Narrow(v.bstrVal, SysStringLen(v.bstrVal));
    // Only one-dimensional arrays of VARIANT are walked. Any other array type falls to the default
    // case.
    case VT_ARRAY | VT_VARIANT: {
        // With these starting bounds, a failed bound query leaves a loop of zero elements, but
        // such arrays return "ARRAY ?" first anyway.
        LONG nLower = 0, nUpper = -1;
        if (SafeArrayGetDim(v.parray) != 1 || FAILED(SafeArrayGetLBound(v.parray, 1, &nLower)) ||
            FAILED(SafeArrayGetUBound(v.parray, 1, &nUpper)))
            return "ARRAY ?";
        void* pData = nullptr;
        if (FAILED(SafeArrayAccessData(v.parray, &pData)))
            return "ARRAY locked";
        // The lower bound is part of the text, so a 0-based and a 1-based array of the same cells
        // compare unequal.
        std::string strText = "ARRAY from " + std::to_string(nLower) + ":";
        const auto* pElements = static_cast<const VARIANT*>(pData);
        // Runs nUpper - nLower + 1 times; bounds 0..2 give three elements.
        for (LONG i = 0; i <= nUpper - nLower; ++i)
            strText += (i == 0 ? " " : "; ") + Describe(pElements[i]);
        // The array is unlocked before returning so that its owner can destroy it later.
        SafeArrayUnaccessData(v.parray);
        return strText;
    }
    // Every other type, including by-reference types, is shown by its VARTYPE number.
    default: return "vt " + std::to_string(v.vt);
    }
}

using CVar = CAutoVariant;

CVar Long(LONG n)
{
    return CAutoVariant::FromInt32(n);
}
CVar Short(SHORT n)
{
    return CAutoVariant::FromInt16(n);
}
CVar Double(double d)
{
    return CAutoVariant::FromDouble(d);
}
CVar Text(const std::string& strText)
{
    CVar v;
    v.vt = VT_BSTR;
    const std::basic_string<OLECHAR> text = Wide(strText);
    // The length is passed explicitly, so the BSTR holds exactly the widened characters.
    v.bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    return v;
}
// A reference to a VARIANT, as a script passes a variable.
CVar RefTo(VARIANT& target)
{
    // The callee writes through pvarVal, so target must outlive the Invoke call.
    CVar v;
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = &target;
    return v;
}
// A typed LONG out-parameter, as SolveFor's status is received here.
CVar RefTo(LONG& target)
{
    CVar v;
    v.vt = VT_BYREF | VT_I4;
    v.plVal = &target;
    return v;
}

struct CCall {
    HRESULT hr;
    std::string strResult;
    UINT nArgErr;
};

// Invokes a method with the arguments in their written order.
CCall Invoke(IDispatch* pDispatch, DISPID nId, const std::vector<CVar>& args)
{
    // IDispatch::Invoke expects rgvarg[0] to be the last argument. For example, {Text("b"),
    // RefTo(nStatus)} becomes rgvarg[0] = the reference and rgvarg[1] = "b".
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    // No named arguments: the array of named DISPIDs is null and its count 0.
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    CVar result;
    EXCEPINFO exception = {};
    // A value no argument index reaches, so an index the engine left unwritten stays visible.
    UINT nArgErr = 12345;
    const HRESULT hr = pDispatch->Invoke(nId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                         &exception, &nArgErr);
    // The result is described here while the local CVar still holds it.
    return {hr, Describe(result), nArgErr};
}

// Invokes a method that must succeed and checks its result.
void Expect(IDispatch* pDispatch, const std::string& strName, DISPID nId, const std::vector<CVar>& args,
            const std::string& strExpected)
{
    const CCall call = Invoke(pDispatch, nId, args);
    // The HRESULT and the result are joined into one string, so a failure shows both, for example
    // "0x00000000 I4 0".
    Check(strName, Hex(call.hr) + " " + call.strResult, Hex(S_OK) + " " + strExpected);
}

// DISPIDs 1 to 15, in the same order as the names checked in CheckNames.
constexpr DISPID ID_COMPILE = 1, ID_MISSING = 2, ID_ASSIGN = 3, ID_CLEAR = 4, ID_ANGLE = 5, ID_CALL = 6,
                 ID_NAMESET = 7, ID_BUILTIN_ID = 8, ID_CALCULATE = 9, ID_NAME_BY_ID = 10, ID_SYNTAX = 11,
                 ID_INVERTIBLE = 12, ID_SOLVE = 13, ID_ERROR_TEXT = 14, ID_ERROR_POSITION = 15;

void CheckNames(IDispatch* pDispatch)
{
    const char* const names[] = {"Compile", "GetMissingVariable", "AssignVariable", "ClearFormula", "SetAngleMode",
                                 "CallBuiltin", "SetBuiltinNameSet", "GetBuiltinId", "Calculate",
                                 "GetBuiltinNameById", "GetSyntaxClass", "GetBuiltinInvertible", "SolveFor",
                                 "GetErrorText", "GetErrorPosition"};
    // Each name is expected at its 1-based position in names.
    DISPID nExpected = 1;
    for (const char* pszName : names) {
        // The name in capitals must be found; with an "X" in front it is unknown.
        std::string strKnown = pszName;
        for (char& c : strKnown)
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        std::string strUnknown = strKnown;
        strUnknown.insert(0, 1, 'X');
        for (const std::string& strName : {strKnown, strUnknown}) {
            std::basic_string<OLECHAR> text = Wide(strName);
            LPOLESTR pszText = text.data();
            DISPID nId = 0;
            // One name and no parameter names; nId receives the DISPID.
            const HRESULT hr = pDispatch->GetIDsOfNames(IID_NULL, &pszText, 1, LOCALE_USER_DEFAULT, &nId);
            Check("GetIDsOfNames " + strName, Hex(hr) + " " + std::to_string(nId),
                  strName == strKnown ? Hex(S_OK) + " " + std::to_string(nExpected) : Hex(DISP_E_UNKNOWNNAME) + " -1");
        }
        ++nExpected;
    }
}

// The steps depend on each other: the engine keeps the compiled formula, the assigned values, the
// angle mode and the name set between calls.
void CheckFormula(IDispatch* pDispatch)
{
    CVar result;
    LONG nStatus = -1;
    // Without a formula Calculate returns 13. The same value is expected after ClearFormula below.
    Expect(pDispatch, "Calculate without a formula", ID_CALCULATE, {RefTo(result)}, "I4 13");
    Expect(pDispatch, "Compile", ID_COMPILE, {Text("y = a * (b + 1)")}, "I4 0");
    // Missing variables are reported one at a time: a before b, then BOOL true once none remain.
    Expect(pDispatch, "GetMissingVariable names a", ID_MISSING, {}, "BSTR a");
    // "A" is sent for the formula's a and accepted, so names match without regard to case.
    Expect(pDispatch, "AssignVariable a (VT_I2 as a script sends it)", ID_ASSIGN, {Text("A"), Short(3)}, "BOOL true");
    Expect(pDispatch, "GetMissingVariable names b", ID_MISSING, {}, "BSTR b");
    Expect(pDispatch, "AssignVariable b", ID_ASSIGN, {Text("b"), Double(1.5)}, "BOOL true");
    // q does not occur in the formula, so the assignment is refused.
    Expect(pDispatch, "AssignVariable of an unknown name", ID_ASSIGN, {Text("q"), Double(1)}, "BOOL false");
    Expect(pDispatch, "GetMissingVariable when nothing is missing", ID_MISSING, {}, "BOOL true");
    // The left operand's type decides: 2.5 is read as a 16-bit integer, ties
    // to even, so the product is 3 * 2.
    Expect(pDispatch, "Calculate", ID_CALCULATE, {RefTo(result)}, "I4 0");
    Check("Calculate's result", Describe(result), "I2 6");
    // The LONG reference receives status 0 and the result is the rearranged text. Solving for y
    // below returns an empty text and status 1.
    Expect(pDispatch, "SolveFor b", ID_SOLVE, {Text("b"), RefTo(nStatus)}, "BSTR b=((y/a)-1)");
    Check("SolveFor's status", std::to_string(nStatus), "0");
    CVar status;
    Expect(pDispatch, "SolveFor y", ID_SOLVE, {Text("y"), RefTo(status)}, "BSTR ");
    // The engine writes the status into the referenced VARIANT as VT_I4.
    Check("SolveFor's status through a VARIANT", Describe(status), "I4 1");
    // The name set cannot change while a formula is held. After ClearFormula the same call
    // succeeds.
    Expect(pDispatch, "SetBuiltinNameSet while a formula is held", ID_NAMESET, {Long(2)}, "BOOL false");
    // Angle mode 3 is refused and 1 is accepted.
    Expect(pDispatch, "SetAngleMode 3", ID_ANGLE, {Short(3)}, "BOOL false");
    Expect(pDispatch, "SetAngleMode radians", ID_ANGLE, {Short(1)}, "BOOL true");
    Expect(pDispatch, "ClearFormula", ID_CLEAR, {}, "EMPTY");
    Expect(pDispatch, "Calculate after ClearFormula", ID_CALCULATE, {RefTo(result)}, "I4 13");
    Expect(pDispatch, "SetBuiltinNameSet 2", ID_NAMESET, {Long(2)}, "BOOL true");
    // In radians, asin(1) * 2 is pi; int makes it 3, and the result comes back as R8 3.
    Expect(pDispatch, "Compile with the second name set", ID_COMPILE, {Text("y = int(asin(1) * 2)")}, "I4 0");
    Expect(pDispatch, "Calculate in radians", ID_CALCULATE, {RefTo(result)}, "I4 0");
    Check("the result in radians", Describe(result), "R8 3");
    Expect(pDispatch, "Compile a range", ID_COMPILE, {Text("y = A1:A3")}, "I4 0");
    // The cells A1 to A3 are assigned as variables with 10, 20 and 30.
    for (int i = 1; i <= 3; ++i) {
        std::string strCell(1, 'A');
        strCell += std::to_string(i);
        Expect(pDispatch, "AssignVariable " + strCell, ID_ASSIGN, {Text(strCell), Long(i * 10)}, "BOOL true");
    }
    Expect(pDispatch, "Calculate a range", ID_CALCULATE, {RefTo(result)}, "I4 0");
    Check("the range's array", Describe(result), "ARRAY from 0: I4 10; I4 20; I4 30");
    Expect(pDispatch, "Compile a syntax error", ID_COMPILE, {Text("y = (1")}, "I4 7");
    const CCall text = Invoke(pDispatch, ID_ERROR_TEXT, {});
    // The message itself is not compared. "BSTR " is 5 characters, so any non-empty message makes
    // the text longer than 5.
    Check("GetErrorText after the syntax error", Hex(text.hr) + (text.strResult.size() > 5 ? " BSTR with a message" : " " + text.strResult),
          Hex(S_OK) + " BSTR with a message");
    const CCall position = Invoke(pDispatch, ID_ERROR_POSITION, {});
    // Only the position's type is checked: its first three characters must be "I4 ".
    Check("GetErrorPosition's type", Hex(position.hr) + " " + position.strResult.substr(0, 3), Hex(S_OK) + " I4 ");
    Expect(pDispatch, "Compile after the syntax error", ID_COMPILE, {Text("y = 1")}, "I4 0");
    // A successful compile resets the error text to empty and the position to 0.
    Expect(pDispatch, "GetErrorText after a success", ID_ERROR_TEXT, {}, "BSTR ");
    Expect(pDispatch, "GetErrorPosition after a success", ID_ERROR_POSITION, {}, "I4 0");
}

void CheckCatalogue(IDispatch* pDispatch)
{
    CVar result;
    // The CallBuiltin arguments are left operand, right operand, builtin id and a reference for
    // the result. Id 1 gives 2 + 3 = 5.
    Expect(pDispatch, "CallBuiltin addition", ID_CALL, {Long(2), Long(3), Short(1), RefTo(result)}, "I4 0");
    Check("CallBuiltin's result", Describe(result), "I4 5");
    Expect(pDispatch, "CallBuiltin division by zero", ID_CALL, {Double(1), Double(0), Short(4), RefTo(result)},
           "I4 2");
    // The failed division returned status 2 and left the result from the addition in place.
    Check("CallBuiltin's result after a failure", Describe(result), "I4 5");
    // An unknown id returns status 1.
    Expect(pDispatch, "CallBuiltin of an unknown id", ID_CALL, {Double(1), Double(0), Short(999), RefTo(result)},
           "I4 1");
    Expect(pDispatch, "GetBuiltinId", ID_BUILTIN_ID, {Text("SQRT")}, "I4 10");
    Expect(pDispatch, "GetBuiltinId of a comparison word", ID_BUILTIN_ID, {Text("<")}, "I4 0");
    Expect(pDispatch, "GetBuiltinNameById", ID_NAME_BY_ID, {Long(10)}, "BSTR sqrt");
    // Id 6 has no name, so the result is an empty text.
    Expect(pDispatch, "GetBuiltinNameById of the unary minus", ID_NAME_BY_ID, {Long(6)}, "BSTR ");
    Expect(pDispatch, "GetSyntaxClass", ID_SYNTAX, {Long(10)}, "I4 2");
    Expect(pDispatch, "GetBuiltinInvertible of addition", ID_INVERTIBLE, {Long(1)}, "BOOL true");
    // Arguments are coerced as the automation framework does.
    Expect(pDispatch, "GetBuiltinNameById with a text id", ID_NAME_BY_ID, {Text("10")}, "BSTR sqrt");
}

void CheckErrors(IDispatch* pDispatch)
{
    struct CRow {
        const char* pszName;
        DISPID nId;
        std::vector<CVar> args;
        HRESULT hrExpected;
        UINT nArgErrExpected;  // checked for DISP_E_TYPEMISMATCH only
    };
    CVar result;
    // In the last row, the arguments {1, 2, 70000, ref} are reversed by Invoke: ref sits at index
    // 0 and 70000 at index 1, which is the index expected.
    const CRow rows[] = {
        {"unknown DISPID", 99, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"too few arguments", ID_COMPILE, {}, DISP_E_BADPARAMCOUNT, 0},
        {"too many arguments", ID_CLEAR, {Long(1)}, DISP_E_BADPARAMCOUNT, 0},
        {"a text that is no number", ID_ANGLE, {Text("abc")}, DISP_E_TYPEMISMATCH, 0},
        // Arguments are counted from the last one.
        {"a value for an out-parameter", ID_CALL, {Long(1), Long(2), Short(1), Long(0)}, DISP_E_TYPEMISMATCH, 0},
        {"a number out of a short's range", ID_CALL, {Long(1), Long(2), Long(70000), RefTo(result)},
         DISP_E_TYPEMISMATCH, 1},
    };
    for (const CRow& row : rows) {
        const CCall call = Invoke(pDispatch, row.nId, row.args);
        std::string strActual = Hex(call.hr), strExpected = Hex(row.hrExpected);
        // nArgErr is compared only for type mismatches. Other rows ignore whatever index the call
        // returns.
        if (row.hrExpected == DISP_E_TYPEMISMATCH) {
            strActual += " argument " + std::to_string(call.nArgErr);
            strExpected += " argument " + std::to_string(row.nArgErrExpected);
        }
        Check(std::string("Invoke with ") + row.pszName, strActual, strExpected);
    }
}

IDispatch* CreateEngine(REFCLSID clsid)
{
    IDispatch* pDispatch = nullptr;
    // Only an in-process server is requested.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&pDispatch));
    Check("CoCreateInstance", Hex(hr), Hex(S_OK));
    // A null result makes main skip every engine check.
    return SUCCEEDED(hr) ? pDispatch : nullptr;
}

// The library registered for the class, loaded once more so that its
// DllCanUnloadNow can be asked; null when the registry does not name it.
HMODULE LoadRegisteredServer()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, OLESTR("CLSID\\{147CA07F-3B20-429C-A351-BA994EDA8F6A}\\InProcServer32"), 0,
                      KEY_READ, &hKey) != ERROR_SUCCESS)
        return nullptr;
    OLECHAR szPath[1024] = {};
    // One OLECHAR is held back in the zeroed buffer, so the path stays zero-terminated even when
    // the stored value has no terminator.
    DWORD cbPath = sizeof(szPath) - sizeof(OLECHAR);
    const LONG nError = RegQueryValueExW(hKey, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(szPath), &cbPath);
    RegCloseKey(hKey);
    // LoadLibraryW on a module that is already loaded returns the same module with its reference
    // count raised; FreeLibrary below lowers it again.
    return nError == ERROR_SUCCESS ? LoadLibraryW(szPath) : nullptr;
}

HRESULT CanUnloadNow(HMODULE hServer)
{
    using CanUnloadNowFunction = HRESULT(STDMETHODCALLTYPE*)();
    const FARPROC pProc = GetProcAddress(hServer, "DllCanUnloadNow");
    // A library without the export gives E_NOTIMPL, which fails both unload checks with a visible
    // code.
    if (pProc == nullptr)
        return E_NOTIMPL;
    return reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void (*)()>(pProc))();
}

}  // namespace

int main()
{
    // Only S_OK passes; S_FALSE would mean COM was already initialised on this thread.
    Check("CoInitialize", Hex(CoInitialize(nullptr)), Hex(S_OK));
    CLSID clsid = {};
    const HRESULT hrClsid = CLSIDFromProgID(OLESTR("Formula.Engine"), &clsid);
    OLECHAR szClsid[40] = {};
    // A braced GUID is 38 characters plus a terminator, which fits in 40; Narrow reads exactly
    // those 38.
    StringFromGUID2(clsid, szClsid, 40);
    Check("CLSIDFromProgID", Hex(hrClsid) + " " + Narrow(szClsid, 38),
          Hex(S_OK) + " {147CA07F-3B20-429C-A351-BA994EDA8F6A}");

    // Two engines from one class: the second must keep its own formula while the first goes
    // through every check.
    IDispatch* pFirst = CreateEngine(clsid);
    IDispatch* pSecond = CreateEngine(clsid);
    // If either creation failed, all engine checks are skipped, and the failed CoCreateInstance
    // check already counts.
    if (pFirst != nullptr && pSecond != nullptr) {
        CheckNames(pFirst);
        // The second engine holds a formula of its own all along.
        Expect(pSecond, "Compile in the second engine", ID_COMPILE, {Text("z = 40 + 2")}, "I4 0");
        CheckFormula(pFirst);
        CheckCatalogue(pFirst);
        CheckErrors(pFirst);
        CVar result;
        Expect(pSecond, "Calculate in the second engine", ID_CALCULATE, {RefTo(result)}, "I4 0");
        // 40 + 2 must still give R8 42 after the first engine compiled, cleared and failed.
        Check("the second engine's result", Describe(result), "R8 42");
    }

    const HMODULE hServer = LoadRegisteredServer();
    Check("the registered server is loaded", hServer != nullptr ? "yes" : "no", "yes");
    if (hServer != nullptr)
        Check("DllCanUnloadNow with engines alive", Hex(CanUnloadNow(hServer)), Hex(S_FALSE));
    for (IDispatch* pDispatch : {pFirst, pSecond}) {
        if (pDispatch != nullptr)
            Check("Release returns the last reference", std::to_string(pDispatch->Release()), "0");
    }
    if (hServer != nullptr) {
        // Once both engines are released, the library must agree to unload.
        Check("DllCanUnloadNow after the release", Hex(CanUnloadNow(hServer)), Hex(S_OK));
        FreeLibrary(hServer);
    }
    CoUninitialize();

    // Returns 0 only when at least one check passed and none failed.
    return CheckSummary();
}
