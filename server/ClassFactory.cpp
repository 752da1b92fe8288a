#include "server/ClassFactory.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/ObjectCount.h"
#include "server/EngineObject.h"

// Constant-initialised: the factory exists before any code of the library
// runs, whatever order the other static objects are built in.
constinit CClassFactory g_engineFactory;

namespace {

using COleString = std::basic_string<OLECHAR>;

constexpr int GUID_TEXT_CHARS = 39;
constexpr DWORD MAX_MODULE_PATH = 32768;  // the longest path Windows allows

// A registry key open for the life of the object.
class CRegistryKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey()
    {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
    }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens HKEY_CLASSES_ROOT\strKey for reading and writing, creating it
    // when missing.
    bool Create(const COleString& strKey)
    {
        return RegCreateKeyExW(HKEY_CLASSES_ROOT, strKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_hKey, nullptr) == ERROR_SUCCESS;
    }
    bool HasDefaultValue() const
    {
        return RegQueryValueExW(m_hKey, nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    bool SetDefaultValue(const COleString& strValue)
    {
        const auto cbData = static_cast<DWORD>((strValue.size() + 1) * sizeof(OLECHAR));
        return RegSetValueExW(m_hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.c_str()), cbData) ==
               ERROR_SUCCESS;
    }

private:
    HKEY m_hKey = nullptr;
};

// Sets the default value of HKEY_CLASSES_ROOT\strKey. With bReplace false a
// default value already there is kept. False when the registry refused.
bool WriteClassesValue(const COleString& strKey, const COleString& strValue, bool bReplace)
{
    CRegistryKey key;
    if (!key.Create(strKey))
        return false;
    return (!bReplace && key.HasDefaultValue()) || key.SetDefaultValue(strValue);
}

// The full path of the file this library was loaded from; empty when the
// loader cannot tell.
COleString ModulePath()
{
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&g_engineFactory), &hModule))
        return {};
    std::vector<OLECHAR> buffer(260);
    for (;;) {
        const DWORD nLength = GetModuleFileNameW(hModule, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (nLength == 0)
            return {};
        if (nLength < buffer.size())
            return COleString(buffer.data(), nLength);
        if (buffer.size() >= MAX_MODULE_PATH)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef()
{
    return m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CClassFactory::Release()
{
    ULONG nRefs = m_nRefs.load(std::memory_order_relaxed);
    while (nRefs > 1 && !m_nRefs.compare_exchange_weak(nRefs, nRefs - 1, std::memory_order_relaxed)) {
    }
    return nRefs > 1 ? nRefs - 1 : 1;
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    try {
        // The object starts without references; the one QueryInterface adds
        // is the client's, and the object deletes itself at its last Release.
        auto pObject = std::make_unique<CEngineObject>();
        const HRESULT hr = pObject->QueryInterface(riid, ppvObject);
        if (SUCCEEDED(hr))
            pObject.release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        m_nLocks.fetch_add(1, std::memory_order_relaxed);
        CObjectCount::Lock();
        return S_OK;
    }
    ULONG nLocks = m_nLocks.load(std::memory_order_relaxed);
    do {
        if (nLocks == 0)
            return S_OK;
    } while (!m_nLocks.compare_exchange_weak(nLocks, nLocks - 1, std::memory_order_relaxed));
    CObjectCount::Unlock();
    return S_OK;
}

HRESULT CClassFactory::UpdateRegistry() const
{
    try {
        OLECHAR szClsid[GUID_TEXT_CHARS];
        if (StringFromGUID2(ENGINE_CLSID, szClsid, GUID_TEXT_CHARS) == 0)
            return SELFREG_E_CLASS;
        const COleString strProgId(ENGINE_PROGID);
        const COleString strClassKey = COleString(OLESTR("CLSID\\")) + szClsid;
        const COleString strPath = ModulePath();
        if (strPath.empty())
            return SELFREG_E_CLASS;

        // The two names are written once and then left to whoever changed
        // them; the three links are brought up to date on every call.
        bool bWritten = WriteClassesValue(strProgId, strProgId, false);
        bWritten = WriteClassesValue(strClassKey, strProgId, false) && bWritten;
        bWritten = WriteClassesValue(strProgId + OLESTR("\\CLSID"), szClsid, true) && bWritten;
        bWritten = WriteClassesValue(strClassKey + OLESTR("\\ProgID"), strProgId, true) && bWritten;
        bWritten = WriteClassesValue(strClassKey + OLESTR("\\InProcServer32"), strPath, true) && bWritten;
        return bWritten ? S_OK : SELFREG_E_CLASS;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
