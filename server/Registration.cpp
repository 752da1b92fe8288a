// What registration writes, as one table.
//
// Each row is a value: the key it lives in (a template naming the ProgID, the
// CLSID, the type library and its version), the value's name, and what it
// holds. Register writes the rows in order; Unregister deletes their values
// in reverse order and then every key of a row that is left with neither
// values nor subkeys, walking up to the first key that is not the server's
// own (CLSID, TypeLib and Interface belong to everybody).
//
// The type library's entries exist only where the server carries one. Some
// of them are shared with the other word size: the 32-bit and the 64-bit
// library register one type library, each under its own platform key
// (0\win32, 0\win64), and a 64-bit system keeps one TypeLib and Interface tree
// for both. Those shared rows are removed only when no platform key is left.
#include "server/Registration.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "server/ClassFactory.h"
#include "server/TypeLibrary.h"

namespace {

using COleString = std::basic_string<OLECHAR>;

constexpr int GUID_TEXT_CHARS = 39;
constexpr DWORD MAX_MODULE_PATH = 32768;  // the longest path Windows allows

// {00020420-0000-0000-C000-000000000046}: the system's marshaller for
// dispatch interfaces.
constexpr GUID DISPATCH_PROXY_CLSID = {0x00020420, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What a row's value holds.
enum EData : std::uint8_t {
    DATA_PROGID,           // Formula.Engine
    DATA_CLSID,            // the class's CLSID
    DATA_MODULE,           // this library's full path
    DATA_MODULE_DIR,       // the directory of this library
    DATA_LIBID,            // the type library's GUID
    DATA_VERSION,          // the type library's version, major.minor
    DATA_LIBRARY_TITLE,    // the type library's description
    DATA_LIBRARY_FLAGS,    // the type library's flags: none
    DATA_INTERFACE_NAME,   // the dispatch interface's name
    DATA_DISPATCH_PROXY,   // the marshaller of dispatch interfaces
};

// Which rows a server writes, and when Unregister may remove them.
enum EScope : std::uint8_t {
    SCOPE_CLASS,     // always
    SCOPE_LIBRARY,   // with a type library
    SCOPE_SHARED,    // with a type library; shared with the other word size
    SCOPE_PLATFORM,  // with a type library: the entry of this word size
};

struct REG_ROW {
    const char* pszKey;  // %P ProgID, %C CLSID, %L LIBID, %I interface, %V version, %W win32 or win64
    const char* pszName;  // empty: the key's default value
    EData eData;
    bool bKeepExisting;  // a value already there is left to whoever wrote it
    EScope eScope;
};

constexpr REG_ROW REG_ROWS[] = {
    {"%P",                          "",        DATA_PROGID,         true,  SCOPE_CLASS},
    {"%P\\CLSID",                   "",        DATA_CLSID,          false, SCOPE_CLASS},
    {"CLSID\\%C",                   "",        DATA_PROGID,         true,  SCOPE_CLASS},
    {"CLSID\\%C\\ProgID",           "",        DATA_PROGID,         false, SCOPE_CLASS},
    {"CLSID\\%C\\InProcServer32",   "",        DATA_MODULE,         false, SCOPE_CLASS},
    {"CLSID\\%C\\TypeLib",          "",        DATA_LIBID,          false, SCOPE_LIBRARY},
    {"CLSID\\%C\\Version",          "",        DATA_VERSION,        false, SCOPE_LIBRARY},
    {"TypeLib\\%L\\%V",             "",        DATA_LIBRARY_TITLE,  false, SCOPE_SHARED},
    {"TypeLib\\%L\\%V\\FLAGS",      "",        DATA_LIBRARY_FLAGS,  false, SCOPE_SHARED},
    {"TypeLib\\%L\\%V\\HELPDIR",    "",        DATA_MODULE_DIR,     false, SCOPE_SHARED},
    {"Interface\\%I",               "",        DATA_INTERFACE_NAME, false, SCOPE_SHARED},
    {"Interface\\%I\\ProxyStubClsid32", "",    DATA_DISPATCH_PROXY, false, SCOPE_SHARED},
    {"Interface\\%I\\TypeLib",      "",        DATA_LIBID,          false, SCOPE_SHARED},
    {"Interface\\%I\\TypeLib",      "Version", DATA_VERSION,        false, SCOPE_SHARED},
    // Last, so that Unregister, which goes backwards, knows whether another
    // word size still uses the shared rows before it reaches them.
    {"TypeLib\\%L\\%V\\0\\%W",      "",        DATA_MODULE,         false, SCOPE_PLATFORM},
};

// The key under which the platform keys of the type library live.
constexpr const char* PLATFORMS_KEY = "TypeLib\\%L\\%V\\0";

// First components that name a key every server shares.
constexpr std::string_view COMMON_KEYS[] = {"CLSID", "TypeLib", "Interface"};

COleString Widen(std::string_view strAscii)
{
    return COleString(strAscii.begin(), strAscii.end());
}

COleString GuidText(const GUID& guid)
{
    OLECHAR szText[GUID_TEXT_CHARS];
    if (StringFromGUID2(guid, szText, GUID_TEXT_CHARS) == 0)
        return {};
    return szText;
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

COleString VersionText()
{
    return Widen(std::to_string(TYPELIB_MAJOR) + "." + std::to_string(TYPELIB_MINOR));
}

// The key path of a row's template, below the registration's root.
COleString KeyPath(const OLECHAR* pszPrefix, std::string_view strTemplate)
{
    COleString strPath(pszPrefix);
    for (std::size_t i = 0; i < strTemplate.size(); ++i) {
        if (strTemplate[i] != '%' || i + 1 == strTemplate.size()) {
            strPath += static_cast<OLECHAR>(strTemplate[i]);
            continue;
        }
        switch (strTemplate[++i]) {
        case 'P': strPath += ENGINE_PROGID; break;
        case 'C': strPath += GuidText(ENGINE_CLSID); break;
        case 'L': strPath += GuidText(ENGINE_LIBID); break;
        case 'I': strPath += GuidText(ENGINE_DIID); break;
        case 'V': strPath += VersionText(); break;
        case 'W': strPath += sizeof(void*) == 8 ? OLESTR("win64") : OLESTR("win32"); break;
        default: strPath += static_cast<OLECHAR>(strTemplate[i]); break;
        }
    }
    return strPath;
}

// The value a row writes; empty when it cannot be had.
COleString RowData(EData eData, const COleString& strModule)
{
    switch (eData) {
    case DATA_PROGID: return ENGINE_PROGID;
    case DATA_CLSID: return GuidText(ENGINE_CLSID);
    case DATA_MODULE: return strModule;
    case DATA_MODULE_DIR: {
        const std::size_t nSlash = strModule.find_last_of(OLESTR("\\/"));
        return nSlash == COleString::npos ? COleString() : strModule.substr(0, nSlash);
    }
    case DATA_LIBID: return GuidText(ENGINE_LIBID);
    case DATA_VERSION: return VersionText();
    case DATA_LIBRARY_TITLE: return Widen(ENGINE_LIBRARY_TITLE);
    case DATA_LIBRARY_FLAGS: return OLESTR("0");
    case DATA_INTERFACE_NAME: return Widen(ENGINE_INTERFACE_NAME);
    case DATA_DISPATCH_PROXY: return GuidText(DISPATCH_PROXY_CLSID);
    }
    return {};
}

// A registry key open for the life of the object.
class CKey {
public:
    CKey() = default;
    ~CKey()
    {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
    }
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;

    LSTATUS Create(HKEY hRoot, const COleString& strPath)
    {
        return RegCreateKeyExW(hRoot, strPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_hKey, nullptr);
    }
    LSTATUS Open(HKEY hRoot, const COleString& strPath)
    {
        return RegOpenKeyExW(hRoot, strPath.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &m_hKey);
    }
    bool HasValue(const COleString& strName) const
    {
        return RegQueryValueExW(m_hKey, strName.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    LSTATUS SetValue(const COleString& strName, const COleString& strData)
    {
        const auto cbData = static_cast<DWORD>((strData.size() + 1) * sizeof(OLECHAR));
        return RegSetValueExW(m_hKey, strName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(strData.c_str()),
                              cbData);
    }
    LSTATUS DeleteValue(const COleString& strName) { return RegDeleteValueW(m_hKey, strName.c_str()); }
    // The number of values and subkeys; false when the key cannot tell.
    bool Count(DWORD& nSubKeys, DWORD& nValues) const
    {
        return RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, &nSubKeys, nullptr, nullptr, &nValues, nullptr,
                                nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

private:
    HKEY m_hKey = nullptr;
};

HRESULT FromStatus(LSTATUS nStatus)
{
    return HRESULT_FROM_WIN32(nStatus);
}

bool RowApplies(const REG_ROW& row)
{
    return row.eScope == SCOPE_CLASS || CTypeLibrary::IsEmbedded();
}

// True when the key at strPath has subkeys. A key that cannot be opened has
// none.
bool HasSubkeys(HKEY hRoot, const COleString& strPath)
{
    CKey key;
    DWORD nSubKeys = 0;
    DWORD nValues = 0;
    return key.Open(hRoot, strPath) == ERROR_SUCCESS && key.Count(nSubKeys, nValues) && nSubKeys != 0;
}

// Deletes the key at strPath and then its parents while each is left without
// values and subkeys, stopping at nKeepComponents components below the prefix.
LSTATUS DeleteEmptyKeys(HKEY hRoot, const COleString& strPrefix, COleString strPath, std::size_t nKeepComponents)
{
    for (;;) {
        const std::size_t nComponents =
            1 + static_cast<std::size_t>(std::count(strPath.begin() + static_cast<std::ptrdiff_t>(strPrefix.size()),
                                                    strPath.end(), OLECHAR('\\')));
        if (nComponents <= nKeepComponents)
            return ERROR_SUCCESS;
        {
            CKey key;
            const LSTATUS nOpen = key.Open(hRoot, strPath);
            if (nOpen == ERROR_FILE_NOT_FOUND)
                return ERROR_SUCCESS;
            if (nOpen != ERROR_SUCCESS)
                return nOpen;
            DWORD nSubKeys = 0;
            DWORD nValues = 0;
            if (!key.Count(nSubKeys, nValues) || nSubKeys != 0 || nValues != 0)
                return ERROR_SUCCESS;
        }
        const LSTATUS nDelete = RegDeleteKeyW(hRoot, strPath.c_str());
        if (nDelete != ERROR_SUCCESS && nDelete != ERROR_FILE_NOT_FOUND)
            return nDelete;
        const std::size_t nSlash = strPath.rfind(OLECHAR('\\'));
        if (nSlash == COleString::npos || nSlash < strPrefix.size())
            return ERROR_SUCCESS;
        strPath.resize(nSlash);
    }
}

// How many leading components of a row's key are shared with other servers.
std::size_t CommonComponents(std::string_view strTemplate)
{
    const std::string_view strFirst = strTemplate.substr(0, strTemplate.find('\\'));
    for (std::string_view strCommon : COMMON_KEYS)
        if (strFirst == strCommon)
            return 1;
    return 0;
}

}  // namespace

HRESULT CRegistration::Register() const
{
    try {
        const COleString strModule = ModulePath();
        if (strModule.empty())
            return SELFREG_E_CLASS;
        for (const REG_ROW& row : REG_ROWS) {
            if (!RowApplies(row))
                continue;
            const COleString strData = RowData(row.eData, strModule);
            if (strData.empty())
                return SELFREG_E_CLASS;
            CKey key;
            if (const LSTATUS nStatus = key.Create(m_hRoot, KeyPath(m_pszPrefix, row.pszKey)); nStatus != ERROR_SUCCESS)
                return FromStatus(nStatus);
            const COleString strName = Widen(row.pszName);
            if (row.bKeepExisting && key.HasValue(strName))
                continue;
            if (const LSTATUS nStatus = key.SetValue(strName, strData); nStatus != ERROR_SUCCESS)
                return FromStatus(nStatus);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegistration::Unregister() const
{
    try {
        const COleString strPrefix(m_pszPrefix);
        bool bPlatformsLeft = false;
        for (auto it = std::rbegin(REG_ROWS); it != std::rend(REG_ROWS); ++it) {
            const REG_ROW& row = *it;
            if (!RowApplies(row))
                continue;
            if (row.eScope == SCOPE_SHARED && bPlatformsLeft)
                continue;
            const COleString strPath = KeyPath(m_pszPrefix, row.pszKey);
            {
                CKey key;
                const LSTATUS nOpen = key.Open(m_hRoot, strPath);
                if (nOpen != ERROR_SUCCESS && nOpen != ERROR_FILE_NOT_FOUND)
                    return FromStatus(nOpen);
                if (nOpen == ERROR_SUCCESS) {
                    const LSTATUS nDelete = key.DeleteValue(Widen(row.pszName));
                    if (nDelete != ERROR_SUCCESS && nDelete != ERROR_FILE_NOT_FOUND)
                        return FromStatus(nDelete);
                }
            }
            // The platforms key stays until it is known to be empty.
            const std::size_t nKeep = row.eScope == SCOPE_PLATFORM ? 4 : CommonComponents(row.pszKey);
            if (const LSTATUS nStatus = DeleteEmptyKeys(m_hRoot, strPrefix, strPath, nKeep); nStatus != ERROR_SUCCESS)
                return FromStatus(nStatus);
            if (row.eScope == SCOPE_PLATFORM) {
                const COleString strPlatforms = KeyPath(m_pszPrefix, PLATFORMS_KEY);
                bPlatformsLeft = HasSubkeys(m_hRoot, strPlatforms);
                if (!bPlatformsLeft)
                    if (const LSTATUS nStatus = DeleteEmptyKeys(m_hRoot, strPrefix, strPlatforms, 1);
                        nStatus != ERROR_SUCCESS)
                        return FromStatus(nStatus);
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
