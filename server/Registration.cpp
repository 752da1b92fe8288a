// Registration by the server itself: the rows of the table in
// RegistrationTable.h written into the registry, and removed again.
//
// Register writes the rows in order; Unregister deletes their values in
// reverse order and then every key of a row that is left with neither values
// nor subkeys, walking up to the first key that is not the server's own
// (CLSID, TypeLib and Interface belong to everybody). The rows shared with the
// other word size are removed only when no platform key of the type library
// is left.
#include "server/Registration.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "server/ClassFactory.h"
#include "server/RegistrationTable.h"
#include "server/TypeLibrary.h"

namespace {

constexpr DWORD MAX_MODULE_PATH = 32768;  // the longest path Windows allows

// First components that name a key every server shares.
constexpr std::string_view COMMON_KEYS[] = {"CLSID", "TypeLib", "Interface"};

COleString Widen(std::string_view strAscii)
{
    return COleString(strAscii.begin(), strAscii.end());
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
    return RowApplies(row, CTypeLibrary::IsEmbedded());
}

COleString KeyPath(const OLECHAR* pszPrefix, std::string_view strTemplate)
{
    return RegistrationKeyPath(pszPrefix, strTemplate, sizeof(void*) == 8);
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
        const std::size_t nSlash = strModule.find_last_of(OLESTR("\\/"));
        const COleString strModuleDir = nSlash == COleString::npos ? COleString() : strModule.substr(0, nSlash);
        for (const REG_ROW& row : REG_ROWS) {
            if (!RowApplies(row))
                continue;
            const COleString strData = RegistrationData(row.eData, strModule, strModuleDir);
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
