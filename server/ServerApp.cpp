// The library's outer layer: its entry points and its start and stop.
//
// The server starts when a client first asks for a class object and stops
// when the library is unloaded (or the process ends). Starting is tied to
// that first request rather than to the loading of the library because the
// order in which static objects of different files are built is unspecified:
// the catalogue must be constructed before it can be filled, and a
// function-local static built on first use is guaranteed to come after every
// static object of the library, and to be destroyed before them. It is also
// built exactly once when several threads ask at the same moment.
//
// Objects and server locks are counted by CObjectCount: every engine counts
// while it lives, and so does every LockServer(TRUE). The library may be
// unloaded only while that count is zero.
#include "server/ServerApp.h"

#include <type_traits>

#include "builtins/BuiltinCatalogue.h"
#include "engine/ObjectCount.h"
#include "server/ClassFactory.h"
#include "server/Registration.h"

constinit CServerApp theApp;

namespace {

// Runs the application from its construction to its destruction.
class CAppRun {
public:
    CAppRun() { theApp.InitInstance(); }
    ~CAppRun() { theApp.ExitInstance(); }
    CAppRun(const CAppRun&) = delete;
    CAppRun& operator=(const CAppRun&) = delete;
};

void StartApp()
{
    static CAppRun s_run;
}

}  // namespace

BOOL CServerApp::InitInstance()
{
    g_engineFactory.SetAvailable(true);
    FillCatalogue();
    return TRUE;
}

int CServerApp::ExitInstance()
{
    g_engineFactory.SetAvailable(false);
    EmptyCatalogue();
    return 0;
}

FORMULA_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    try {
        StartApp();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (IsEqualGUID(rclsid, ENGINE_CLSID) && g_engineFactory.IsAvailable())
        return g_engineFactory.QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

FORMULA_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return CObjectCount::IsZero() ? S_OK : S_FALSE;
}

FORMULA_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return CRegistration(HKEY_CLASSES_ROOT, OLESTR("")).Register();
}

FORMULA_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return CRegistration(HKEY_CLASSES_ROOT, OLESTR("")).Unregister();
}

// A client calls the entry points through these pointer types; a calling
// convention or a signature that differs from them (as it can on 32-bit
// Windows, where the convention is part of the type) breaks the build here.
static_assert(std::is_same_v<decltype(&DllGetClassObject), LPFNGETCLASSOBJECT>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), LPFNCANUNLOADNOW>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), HRESULT(STDAPICALLTYPE*)()>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), HRESULT(STDAPICALLTYPE*)()>);
