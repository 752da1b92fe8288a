// The registry as one text file.
//
// Place: $FORMULA_REGISTRY when set; else $XDG_DATA_HOME/formula-engine/registry
// when XDG_DATA_HOME is an absolute path; else
// $HOME/.local/share/formula-engine/registry.
//
// Format: UTF-8, one entry per line, sorted, so that the same contents always
// give the same bytes:
//     key                          a key that has neither values nor subkeys
//     key TAB name TAB data        a string value; the empty name is the
//                                  key's default value
// A key is written as its full path, components separated by a backslash
// (HKEY_CLASSES_ROOT\CLSID\{...}); a value's key and that key's parents exist
// implicitly. In every field '%' escapes TAB, LF, CR and itself as %09, %0A,
// %0D and %25. Lines starting with '#' are comments and are not kept. A line
// of any other shape (another number of fields, an empty key component, a bad
// escape, ill-formed UTF-8) is skipped: a damaged line costs only itself.
// Keys and value names compare with ASCII letters folded, as on Windows.
//
// Every call reads the file afresh. A change reads, modifies and writes the
// whole file: into a temporary file in the same directory, flushed to disk,
// then renamed over the old one, so that neither a reader nor an interrupted
// writer ever sees half a file. Writers in one process are serialised by a
// mutex, writers in different processes by an advisory lock on <file>.lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "platform/AsciiCase.h"
#include "platform/Utf16.h"

// An open key: its full path and the access it was opened for.
struct HKEY__ {
    std::string strPath;
    REGSAM samDesired;
};

namespace {

namespace fs = std::filesystem;

constexpr char KEY_SEPARATOR = '\\';
constexpr std::string_view CLASSES_ROOT = "HKEY_CLASSES_ROOT";
constexpr std::string_view ROOT_PREFIX = "HKEY_";
constexpr std::string_view FILE_HEADER =
    "# key | key<TAB>value name<TAB>data (empty name: default value); %09 %0A %0D %25 escape TAB LF CR %\n";

struct CRegValue {
    std::string strName;
    std::string strData;
};

struct CRegKey {
    std::string strPath;                     // as first spelled
    std::map<std::string, CRegValue> values;  // by folded name
};

using CRegTree = std::map<std::string, CRegKey>;  // by folded path

std::mutex s_writeLock;

// True when every backslash-separated component of strSubKey is non-empty.
bool IsSubkeyPath(std::string_view strSubKey)
{
    if (strSubKey.empty() || strSubKey.front() == KEY_SEPARATOR || strSubKey.back() == KEY_SEPARATOR)
        return false;
    return strSubKey.find("\\\\") == std::string_view::npos;
}

// A full key path: a root's name (HKEY_...) and non-empty components.
bool IsKeyPath(std::string_view strPath)
{
    return strPath.rfind(ROOT_PREFIX, 0) == 0 && IsSubkeyPath(strPath);
}

fs::path RegistryPath()
{
    if (const char* psz = std::getenv("FORMULA_REGISTRY"); psz != nullptr && *psz != '\0')
        return psz;
    fs::path base;
    if (const char* psz = std::getenv("XDG_DATA_HOME"); psz != nullptr && *psz == '/')
        base = psz;
    else if (const char* pszHome = std::getenv("HOME"); pszHome != nullptr && *pszHome != '\0')
        base = fs::path(pszHome) / ".local" / "share";
    else
        return {};
    return base / "formula-engine" / "registry";
}

// ---- the file's text ----

std::string Escape(std::string_view strField)
{
    std::string strOut;
    for (char c : strField) {
        switch (c) {
        case '\t': strOut += "%09"; break;
        case '\n': strOut += "%0A"; break;
        case '\r': strOut += "%0D"; break;
        case '%': strOut += "%25"; break;
        default: strOut += c; break;
        }
    }
    return strOut;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// False for a '%' that is not followed by two hex digits, or for a result
// that is not well-formed UTF-8.
bool Unescape(std::string_view strField, std::string& strOut)
{
    strOut.clear();
    for (std::size_t i = 0; i < strField.size(); ++i) {
        if (strField[i] != '%') {
            strOut += strField[i];
            continue;
        }
        if (i + 2 >= strField.size())
            return false;
        const int nHigh = HexValue(strField[i + 1]);
        const int nLow = HexValue(strField[i + 2]);
        if (nHigh < 0 || nLow < 0)
            return false;
        strOut += static_cast<char>(nHigh * 16 + nLow);
        i += 2;
    }
    COleString strCheck;
    return Utf8ToUtf16(strOut, strCheck);
}

// The key of strPath, created with its parents when missing.
CRegKey& AddKey(CRegTree& tree, const std::string& strPath)
{
    for (std::size_t nPos = strPath.find(KEY_SEPARATOR); nPos != std::string::npos;
         nPos = strPath.find(KEY_SEPARATOR, nPos + 1))
        tree.try_emplace(FoldedText(strPath.substr(0, nPos)), CRegKey{strPath.substr(0, nPos), {}});
    return tree.try_emplace(FoldedText(strPath), CRegKey{strPath, {}}).first->second;
}

// Adds the entry of one line; a line of any other shape is skipped.
void ParseLine(std::string_view strLine, CRegTree& tree)
{
    if (strLine.empty() || strLine.front() == '#')
        return;
    std::vector<std::string_view> fields;
    for (std::size_t nStart = 0;;) {
        const std::size_t nTab = strLine.find('\t', nStart);
        fields.push_back(strLine.substr(nStart, nTab - nStart));
        if (nTab == std::string_view::npos)
            break;
        nStart = nTab + 1;
    }
    if (fields.size() != 1 && fields.size() != 3)
        return;
    std::string strPath;
    if (!Unescape(fields[0], strPath) || !IsKeyPath(strPath))
        return;
    if (fields.size() == 1) {
        AddKey(tree, strPath);
        return;
    }
    CRegValue value;
    if (!Unescape(fields[1], value.strName) || !Unescape(fields[2], value.strData))
        return;
    std::string strFoldedName = FoldedText(value.strName);
    AddKey(tree, strPath).values.insert_or_assign(std::move(strFoldedName), std::move(value));
}

void ParseTree(std::string_view strText, CRegTree& tree)
{
    while (!strText.empty()) {
        const std::size_t nEnd = strText.find('\n');
        std::string_view strLine = strText.substr(0, nEnd);
        strText.remove_prefix(nEnd == std::string_view::npos ? strText.size() : nEnd + 1);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.remove_suffix(1);
        ParseLine(strLine, tree);
    }
}

bool HasSubkey(const CRegTree& tree, const std::string& strFoldedPath)
{
    const std::string strPrefix = strFoldedPath + KEY_SEPARATOR;
    const auto it = tree.lower_bound(strPrefix);
    return it != tree.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0;
}

std::string FormatTree(const CRegTree& tree)
{
    std::string strText(FILE_HEADER);
    for (const auto& [strFoldedPath, key] : tree) {
        const std::string strPath = Escape(key.strPath);
        if (key.values.empty() && !HasSubkey(tree, strFoldedPath))
            strText += strPath + '\n';
        for (const auto& entry : key.values)
            strText += strPath + '\t' + Escape(entry.second.strName) + '\t' + Escape(entry.second.strData) + '\n';
    }
    return strText;
}

// ---- the file ----

// Reads the registry into tree; a missing file is an empty registry.
LSTATUS LoadTree(const fs::path& path, CRegTree& tree)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ERROR_SUCCESS : ERROR_READ_FAULT;
    std::string strText;
    char buffer[4096];
    ssize_t nRead;
    while ((nRead = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ERROR_READ_FAULT;
        }
        strText.append(buffer, static_cast<std::size_t>(nRead));
    }
    ::close(fd);
    ParseTree(strText, tree);
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, std::string_view strText)
{
    while (!strText.empty()) {
        const ssize_t nWritten = ::write(fd, strText.data(), strText.size());
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        strText.remove_prefix(static_cast<std::size_t>(nWritten));
    }
    return true;
}

// Replaces the file at path with the tree's text: a temporary file beside it
// is written and flushed, then renamed over it.
LSTATUS SaveTree(const fs::path& path, const CRegTree& tree)
{
    std::string strTemp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
    bool bWritten = WriteAll(fd, FormatTree(tree)) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    bWritten = ::close(fd) == 0 && bWritten;
    if (bWritten && ::rename(strTemp.c_str(), path.c_str()) == 0)
        return ERROR_SUCCESS;
    ::unlink(strTemp.c_str());
    return ERROR_WRITE_FAULT;
}

// An exclusive advisory lock on a file, held for the object's life.
class CFileLock {
public:
    explicit CFileLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~CFileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Runs read on the registry's current contents.
template <class Read>
LSTATUS ReadRegistry(Read read)
{
    CRegTree tree;
    const fs::path path = RegistryPath();
    if (!path.empty())
        if (const LSTATUS nStatus = LoadTree(path, tree); nStatus != ERROR_SUCCESS)
            return nStatus;
    return read(static_cast<const CRegTree&>(tree));
}

// Runs change(tree, bChanged) on the registry's contents and writes them back
// when it reports a change, all under the writers' locks.
template <class Change>
LSTATUS ModifyRegistry(Change change)
{
    const fs::path path = RegistryPath();
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    std::lock_guard<std::mutex> guard(s_writeLock);
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    if (error)
        return ERROR_PATH_NOT_FOUND;
    CFileLock fileLock(fs::path(path) += ".lock");
    if (!fileLock.IsHeld())
        return ERROR_ACCESS_DENIED;
    CRegTree tree;
    if (const LSTATUS nStatus = LoadTree(path, tree); nStatus != ERROR_SUCCESS)
        return nStatus;
    bool bChanged = false;
    if (const LSTATUS nStatus = change(tree, bChanged); nStatus != ERROR_SUCCESS || !bChanged)
        return nStatus;
    return SaveTree(path, tree);
}

// ---- handles ----

bool IsPredefined(HKEY hKey)
{
    return hKey == HKEY_CLASSES_ROOT;
}

// The full path and access of an open key; false for a null handle.
bool DescribeKey(HKEY hKey, std::string& strPath, REGSAM& samGranted)
{
    if (IsPredefined(hKey)) {
        strPath = CLASSES_ROOT;
        samGranted = KEY_ALL_ACCESS;
        return true;
    }
    if (hKey == nullptr)
        return false;
    strPath = hKey->strPath;
    samGranted = hKey->samDesired;
    return true;
}

// The full path of an open key that grants samNeeded; ERROR_INVALID_HANDLE
// or ERROR_ACCESS_DENIED otherwise.
LSTATUS AccessKey(HKEY hKey, REGSAM samNeeded, std::string& strPath)
{
    REGSAM samGranted = 0;
    if (!DescribeKey(hKey, strPath, samGranted))
        return ERROR_INVALID_HANDLE;
    return (samGranted & samNeeded) == samNeeded ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The path of hKey's subkey lpSubKey (hKey's own path when it is null or
// empty).
LSTATUS SubkeyPath(HKEY hKey, LPCWSTR lpSubKey, std::string& strPath)
{
    REGSAM samGranted = 0;
    if (!DescribeKey(hKey, strPath, samGranted))
        return ERROR_INVALID_HANDLE;
    std::string strSubKey;
    if (!Utf16ToUtf8(lpSubKey, OleLength(lpSubKey), strSubKey))
        return ERROR_INVALID_PARAMETER;
    if (strSubKey.empty())
        return ERROR_SUCCESS;
    if (!IsSubkeyPath(strSubKey))
        return ERROR_BAD_PATHNAME;
    strPath += KEY_SEPARATOR;
    strPath += strSubKey;
    return ERROR_SUCCESS;
}

bool KeyExists(const CRegTree& tree, const std::string& strPath)
{
    return strPath.find(KEY_SEPARATOR) == std::string::npos || tree.count(FoldedText(strPath)) != 0;
}

LSTATUS OpenHandle(std::string strPath, REGSAM samDesired, PHKEY phkResult)
{
    *phkResult = std::make_unique<HKEY__>(HKEY__{std::move(strPath), samDesired}).release();
    return ERROR_SUCCESS;
}

// The value's name as UTF-8; the null name is the default value's.
bool ValueName(LPCWSTR lpValueName, std::string& strName)
{
    return Utf16ToUtf8(lpValueName, OleLength(lpValueName), strName);
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/, DWORD /*dwOptions*/,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    try {
        std::string strPath;
        if (const LSTATUS nStatus = SubkeyPath(hKey, lpSubKey, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        DWORD dwDisposition = REG_OPENED_EXISTING_KEY;
        const LSTATUS nStatus = ModifyRegistry([&](CRegTree& tree, bool& bChanged) {
            if (!KeyExists(tree, strPath)) {
                AddKey(tree, strPath);
                dwDisposition = REG_CREATED_NEW_KEY;
                bChanged = true;
            }
            return ERROR_SUCCESS;
        });
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
        if (lpdwDisposition != nullptr)
            *lpdwDisposition = dwDisposition;
        return OpenHandle(std::move(strPath), samDesired, phkResult);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    try {
        std::string strPath;
        if (const LSTATUS nStatus = SubkeyPath(hKey, lpSubKey, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        const LSTATUS nStatus = ReadRegistry([&](const CRegTree& tree) {
            return KeyExists(tree, strPath) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
        return OpenHandle(std::move(strPath), samDesired, phkResult);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                       DWORD cbData)
{
    try {
        std::string strPath;
        if (const LSTATUS nStatus = AccessKey(hKey, KEY_SET_VALUE, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        if (dwType != REG_SZ || cbData % sizeof(OLECHAR) != 0 || (cbData != 0 && lpData == nullptr))
            return ERROR_INVALID_PARAMETER;
        // The bytes need not be aligned for OLECHAR; the string ends at its
        // first NUL, which the count usually includes.
        COleString strUnits(cbData / sizeof(OLECHAR), OLECHAR(0));
        if (cbData != 0)
            std::memcpy(strUnits.data(), lpData, cbData);
        strUnits.resize(OleLength(strUnits.c_str()));
        CRegValue value;
        if (!ValueName(lpValueName, value.strName) || !Utf16ToUtf8(strUnits.data(), strUnits.size(), value.strData))
            return ERROR_INVALID_PARAMETER;
        return ModifyRegistry([&](CRegTree& tree, bool& bChanged) {
            const bool bKeyExisted = KeyExists(tree, strPath);
            CRegKey& key = AddKey(tree, strPath);
            const std::string strFoldedName = FoldedText(value.strName);
            const auto it = key.values.find(strFoldedName);
            if (bKeyExisted && it != key.values.end() && it->second.strName == value.strName &&
                it->second.strData == value.strData)
                return ERROR_SUCCESS;
            key.values.insert_or_assign(strFoldedName, value);
            bChanged = true;
            return ERROR_SUCCESS;
        });
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    try {
        std::string strPath;
        if (const LSTATUS nStatus = AccessKey(hKey, KEY_QUERY_VALUE, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        std::string strName;
        if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr) || !ValueName(lpValueName, strName))
            return ERROR_INVALID_PARAMETER;
        COleString strData;
        const LSTATUS nStatus = ReadRegistry([&](const CRegTree& tree) {
            const auto itKey = tree.find(FoldedText(strPath));
            if (itKey == tree.end())
                return ERROR_FILE_NOT_FOUND;
            const auto itValue = itKey->second.values.find(FoldedText(strName));
            if (itValue == itKey->second.values.end())
                return ERROR_FILE_NOT_FOUND;
            return Utf8ToUtf16(itValue->second.strData, strData) ? ERROR_SUCCESS : ERROR_READ_FAULT;
        });
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
        const DWORD cbNeeded = static_cast<DWORD>((strData.size() + 1) * sizeof(OLECHAR));
        if (lpType != nullptr)
            *lpType = REG_SZ;
        if (lpData != nullptr) {
            if (*lpcbData < cbNeeded) {
                *lpcbData = cbNeeded;
                return ERROR_MORE_DATA;
            }
            std::memcpy(lpData, strData.c_str(), cbNeeded);
        }
        if (lpcbData != nullptr)
            *lpcbData = cbNeeded;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    std::unique_ptr<HKEY__> pKey(hKey);
    return ERROR_SUCCESS;
}
