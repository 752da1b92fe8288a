// Creating objects by CLSID or ProgID, as the COM library does for in-process
// servers.
//
// A ProgID names its class under HKEY_CLASSES_ROOT\<ProgID>\CLSID; a class
// names the file of its server under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InProcServer32. The server library is loaded on the first request for one of
// its classes and its DllGetClassObject asked for the class object, which then
// creates the instance. A loaded server stays loaded for the life of the
// process, as Windows keeps it until CoFreeUnusedLibraries (which this layer
// does not offer): objects and class objects may outlive every reference the
// client thinks it holds.
#include <map>
#include <mutex>

#include "platform/Platform.h"
#include "platform/Utf16.h"

namespace {

constexpr int GUID_TEXT_CHARS = 39;  // braces, 32 digits, 4 hyphens and the NUL

thread_local int t_nInitCount = 0;

std::mutex s_libraryLock;

// DllGetClassObject of every server loaded so far, by the path it was loaded
// from. Guarded by s_libraryLock.
std::map<COleString, LPFNGETCLASSOBJECT>& LoadedServers()
{
    static std::map<COleString, LPFNGETCLASSOBJECT> s_servers;
    return s_servers;
}

int HexDigit(OLECHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Reads nDigits hex digits at psz[nPos] and advances nPos; false when one is
// not a hex digit.
bool ReadHex(const OLECHAR* psz, std::size_t& nPos, int nDigits, std::uint32_t& nValue)
{
    nValue = 0;
    for (int i = 0; i < nDigits; ++i) {
        const int nDigit = HexDigit(psz[nPos]);
        if (nDigit < 0)
            return false;
        nValue = nValue * 16 + static_cast<std::uint32_t>(nDigit);
        ++nPos;
    }
    return true;
}

bool Expect(const OLECHAR* psz, std::size_t& nPos, OLECHAR c)
{
    if (psz[nPos] != c)
        return false;
    ++nPos;
    return true;
}

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} and nothing after it.
bool ParseGuid(const OLECHAR* psz, GUID& guid)
{
    std::size_t nPos = 0;
    std::uint32_t n1 = 0;
    std::uint32_t n2 = 0;
    std::uint32_t n3 = 0;
    if (!Expect(psz, nPos, u'{') || !ReadHex(psz, nPos, 8, n1) || !Expect(psz, nPos, u'-') ||
        !ReadHex(psz, nPos, 4, n2) || !Expect(psz, nPos, u'-') || !ReadHex(psz, nPos, 4, n3) ||
        !Expect(psz, nPos, u'-'))
        return false;
    GUID result{n1, static_cast<std::uint16_t>(n2), static_cast<std::uint16_t>(n3), {}};
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && !Expect(psz, nPos, u'-'))
            return false;
        std::uint32_t nByte = 0;
        if (!ReadHex(psz, nPos, 2, nByte))
            return false;
        result.Data4[i] = static_cast<std::uint8_t>(nByte);
    }
    if (!Expect(psz, nPos, u'}') || psz[nPos] != 0)
        return false;
    guid = result;
    return true;
}

// The default value of HKEY_CLASSES_ROOT\strKey; false when there is none.
bool ReadClassesValue(const COleString& strKey, COleString& strValue)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    LSTATUS nStatus = ERROR_MORE_DATA;
    // The value may grow between the two queries when another process
    // registers at the same moment; then ask again.
    for (int nAttempt = 0; nAttempt < 4 && nStatus == ERROR_MORE_DATA; ++nAttempt) {
        DWORD cbData = 0;
        nStatus = RegQueryValueExW(hKey, nullptr, nullptr, nullptr, nullptr, &cbData);
        if (nStatus != ERROR_SUCCESS)
            break;
        strValue.assign(cbData / sizeof(OLECHAR) + 1, OLECHAR(0));
        cbData = static_cast<DWORD>(strValue.size() * sizeof(OLECHAR));
        nStatus = RegQueryValueExW(hKey, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(strValue.data()),
                                   &cbData);
    }
    RegCloseKey(hKey);
    if (nStatus != ERROR_SUCCESS)
        return false;
    strValue.resize(OleLength(strValue.c_str()));
    return true;
}

// The DllGetClassObject of the server at strPath, loading it on first use.
HRESULT LoadServer(const COleString& strPath, LPFNGETCLASSOBJECT& pfnGetClassObject)
{
    std::lock_guard<std::mutex> guard(s_libraryLock);
    auto& servers = LoadedServers();
    if (const auto it = servers.find(strPath); it != servers.end()) {
        pfnGetClassObject = it->second;
        return S_OK;
    }
    const HMODULE hModule = LoadLibraryW(strPath.c_str());
    if (hModule == nullptr)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // Through the generic function type, which converts to any other.
    pfnGetClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void (*)()>(GetProcAddress(hModule, "DllGetClassObject")));
    if (pfnGetClassObject == nullptr) {
        FreeLibrary(hModule);
        return CO_E_ERRORINDLL;
    }
    servers.emplace(strPath, pfnGetClassObject);
    return S_OK;
}

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD /*dwCoInit*/)
{
    return t_nInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (t_nInitCount > 0)
        --t_nInitCount;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (lpsz == nullptr || cchMax < GUID_TEXT_CHARS)
        return 0;
    static constexpr char16_t DIGITS[] = u"0123456789ABCDEF";
    int nPos = 0;
    auto put = [&](std::uint32_t nValue, int nDigits) {
        for (int i = nDigits - 1; i >= 0; --i)
            lpsz[nPos++] = static_cast<OLECHAR>(DIGITS[(nValue >> (4 * i)) & 0xF]);
    };
    lpsz[nPos++] = u'{';
    put(rguid.Data1, 8);
    lpsz[nPos++] = u'-';
    put(rguid.Data2, 4);
    lpsz[nPos++] = u'-';
    put(rguid.Data3, 4);
    lpsz[nPos++] = u'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            lpsz[nPos++] = u'-';
        put(rguid.Data4[i], 2);
    }
    lpsz[nPos++] = u'}';
    lpsz[nPos++] = 0;
    return nPos;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (pclsid == nullptr)
        return E_INVALIDARG;
    if (lpsz == nullptr) {
        *pclsid = IID_NULL;
        return S_OK;
    }
    if (lpsz[0] != u'{')
        return CLSIDFromProgID(lpsz, pclsid);
    return ParseGuid(lpsz, *pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    try {
        COleString strClsid;
        if (!ReadClassesValue(COleString(lpszProgID) + u"\\CLSID", strClsid) || !ParseGuid(strClsid.c_str(), *lpclsid))
            return CO_E_CLASSSTRING;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID /*pvReserved*/, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    try {
        OLECHAR szClsid[GUID_TEXT_CHARS];
        StringFromGUID2(rclsid, szClsid, GUID_TEXT_CHARS);
        COleString strPath;
        if (!ReadClassesValue(u"CLSID\\" + COleString(szClsid) + u"\\InProcServer32", strPath) || strPath.empty())
            return REGDB_E_CLASSNOTREG;
        LPFNGETCLASSOBJECT pfnGetClassObject = nullptr;
        if (const HRESULT hr = LoadServer(strPath, pfnGetClassObject); FAILED(hr))
            return hr;
        return pfnGetClassObject(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* pFactory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr))
        return hr;
    hr = pFactory->CreateInstance(pUnkOuter, riid, ppv);
    pFactory->Release();
    return hr;
}
