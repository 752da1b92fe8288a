// The registry as one text file.
//
// Place: $FORMULA_REGISTRY when set; else $XDG_DATA_HOME/formula-engine/registry
// when XDG_DATA_HOME is an absolute path; else
// $HOME/.local/share/formula-engine/registry. A place that is a symbolic link
// is followed: the file it leads to is the registry, and the link stays.
//
// Format: UTF-8, one entry per line, sorted, so that the same contents always
// give the same bytes:
//     key                          a key that has neither values nor subkeys
//     key TAB name TAB data        a string value; the empty name is the
//                                  key's default value
// A key is written as its full path, components separated by a backslash
// (HKEY_CLASSES_ROOT\CLSID\{...}); a value's key and that key's parents exist
// implicitly, and a parent that only its subkeys implied goes with the last of
// them. In every field '%' escapes TAB, LF, CR and itself as %09, %0A, %0D and
// %25. Any other line (a comment starting with '#', an empty line, another
// number of fields, an empty key component, a bad escape, ill-formed UTF-8) is
// foreign: nothing is read from it, and every rewrite keeps it byte for byte
// after the entry it followed.
// Keys and value names compare with ASCII letters folded, as on Windows.
//
// The file is parsed once and kept while it stays the same file with the same
// size and times, so that lookups in a large registry cost a stat each. A
// change modifies the parsed file and writes the whole text: into a temporary
// file in the same directory, flushed to disk, then renamed over the old one,
// so that neither a reader nor an interrupted writer ever sees half a file.
// Writers in one process are serialised by a mutex, writers in different
// processes by an advisory lock on <file>.lock.
//
// Failures carry their cause as a Win32 code: ERROR_ACCESS_DENIED (permission
// denied), ERROR_DIRECTORY (a component of the place is not a directory),
// ERROR_ENVVAR_NOT_FOUND (no home directory to put the file in), and the
// others of RegistryErrorCode below.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/AsciiCase.h"
#include "platform/RegistryFile.h"
#include "platform/Utf16.h"
#include "platform/XdgDirectory.h"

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
    "# key | key<TAB>value name<TAB>data (empty name: default value); %09 %0A %0D %25 escape TAB LF CR %";

struct CRegValue {
    std::string strName;
    std::string strData;
};

struct CRegKey {
    std::string strPath;                      // as first spelled
    std::map<std::string, CRegValue> values;  // by folded name
    bool bExplicit = false;                   // created, or named by a line; not only implied by a subkey
};

using CRegTree = std::map<std::string, CRegKey>;  // by folded path

// Where a line sorts: folded key path and folded value name (empty for a
// key's own line).
using CSortKey = std::pair<std::string, std::string>;

// A line the registry does not understand, kept with the entry it followed
// (none: it came before every entry).
struct CForeignLine {
    std::optional<CSortKey> anchor;
    std::string strText;  // without its line feed
};

struct CRegFile {
    CRegTree tree;
    std::vector<CForeignLine> foreign;
    bool bExists = false;
};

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
    const fs::path base = XdgBaseDirectory("XDG_DATA_HOME", ".local/share");
    return base.empty() ? fs::path() : base / "formula-engine" / "registry";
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

// True when strText is well-formed UTF-8; plain ASCII is checked without
// converting.
bool IsUtf8(std::string_view strText)
{
    for (char c : strText) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            COleString strCheck;
            return Utf8ToUtf16(strText, strCheck);
        }
    }
    return true;
}

// False for a '%' that is not followed by two hex digits, or for a result
// that is not well-formed UTF-8.
bool Unescape(std::string_view strField, std::string& strOut)
{
    if (strField.find('%') == std::string_view::npos) {
        strOut.assign(strField);
        return IsUtf8(strOut);
    }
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
    return IsUtf8(strOut);
}

// The key of strPath, created when missing, with the parents it implies.
CRegKey& AddKey(CRegTree& tree, const std::string& strPath)
{
    const auto [it, bAdded] = tree.try_emplace(FoldedText(strPath));
    if (!bAdded)
        return it->second;
    it->second.strPath = strPath;
    // A parent that exists has all of its own parents already.
    for (std::size_t nPos = strPath.rfind(KEY_SEPARATOR); nPos != std::string::npos && nPos != 0;
         nPos = strPath.rfind(KEY_SEPARATOR, nPos - 1)) {
        const auto [itParent, bParentAdded] = tree.try_emplace(FoldedText(std::string_view(strPath).substr(0, nPos)));
        if (!bParentAdded)
            break;
        itParent->second.strPath = strPath.substr(0, nPos);
    }
    return it->second;
}

// Adds the entry of one line and returns where it sorts; nothing for a line
// of any other shape.
std::optional<CSortKey> ParseLine(std::string_view strLine, CRegTree& tree)
{
    if (strLine.empty() || strLine.front() == '#')
        return std::nullopt;
    std::string_view fields[3];
    std::size_t nFields = 0;
    for (std::size_t nStart = 0;;) {
        if (nFields == 3)
            return std::nullopt;
        const std::size_t nTab = strLine.find('\t', nStart);
        fields[nFields++] = strLine.substr(nStart, nTab - nStart);
        if (nTab == std::string_view::npos)
            break;
        nStart = nTab + 1;
    }
    if (nFields != 1 && nFields != 3)
        return std::nullopt;
    std::string strPath;
    if (!Unescape(fields[0], strPath) || !IsKeyPath(strPath))
        return std::nullopt;
    if (nFields == 1) {
        AddKey(tree, strPath).bExplicit = true;
        return CSortKey{FoldedText(strPath), std::string()};
    }
    CRegValue value;
    if (!Unescape(fields[1], value.strName) || !Unescape(fields[2], value.strData))
        return std::nullopt;
    std::string strFoldedName = FoldedText(value.strName);
    CRegKey& key = AddKey(tree, strPath);
    key.bExplicit = true;
    key.values.insert_or_assign(strFoldedName, std::move(value));
    return CSortKey{FoldedText(strPath), std::move(strFoldedName)};
}

void ParseFile(std::string_view strText, CRegFile& file)
{
    std::optional<CSortKey> last;
    while (!strText.empty()) {
        const std::size_t nEnd = strText.find('\n');
        const std::string_view strRaw = strText.substr(0, nEnd);
        strText.remove_prefix(nEnd == std::string_view::npos ? strText.size() : nEnd + 1);
        std::string_view strLine = strRaw;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.remove_suffix(1);
        if (std::optional<CSortKey> sortKey = ParseLine(strLine, file.tree))
            last = std::move(sortKey);
        else
            file.foreign.push_back({last, std::string(strRaw)});
    }
}

bool HasSubkey(const CRegTree& tree, const std::string& strFoldedPath)
{
    const std::string strPrefix = strFoldedPath + KEY_SEPARATOR;
    const auto it = tree.lower_bound(strPrefix);
    return it != tree.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0;
}

// The file's text: the entries in order, each foreign line after the entry
// it followed (or where that entry would be).
std::string FormatFile(const CRegFile& file)
{
    std::vector<const CForeignLine*> foreign;
    foreign.reserve(file.foreign.size());
    for (const CForeignLine& line : file.foreign)
        foreign.push_back(&line);
    std::stable_sort(foreign.begin(), foreign.end(),
                     [](const CForeignLine* pA, const CForeignLine* pB) { return pA->anchor < pB->anchor; });
    auto itForeign = foreign.begin();

    std::string strText;
    // Writes the foreign lines that come before an entry sorting at sortKey.
    auto flushBefore = [&](const CSortKey& sortKey) {
        for (; itForeign != foreign.end() && (*itForeign)->anchor < sortKey; ++itForeign)
            strText.append((*itForeign)->strText).push_back('\n');
    };
    for (const auto& [strFoldedPath, key] : file.tree) {
        const std::string strPath = Escape(key.strPath);
        if (key.values.empty() && key.bExplicit && !HasSubkey(file.tree, strFoldedPath)) {
            flushBefore({strFoldedPath, std::string()});
            strText += strPath + '\n';
        }
        for (const auto& [strFoldedName, value] : key.values) {
            flushBefore({strFoldedPath, strFoldedName});
            strText += strPath + '\t' + Escape(value.strName) + '\t' + Escape(value.strData) + '\n';
        }
    }
    for (; itForeign != foreign.end(); ++itForeign)
        strText.append((*itForeign)->strText).push_back('\n');
    return strText;
}

// ---- the file ----

// The Win32 code for a failed file operation's errno; nOther for causes the
// registry has no better word for.
LSTATUS RegistryErrorCode(int nErrno, LSTATUS nOther)
{
    switch (nErrno) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EISDIR: return ERROR_DIRECTORY_NOT_SUPPORTED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    default: return nOther;
    }
}

// The file a registry place leads to: the place itself, or where the chain
// of symbolic links that starts there ends (the end need not exist yet).
fs::path FollowLinks(fs::path path)
{
    for (int nHops = 0; nHops < 40; ++nHops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;  // a loop: opening it reports the cause
}

// The identity of a file's contents as far as stat can tell.
struct CFileStamp {
    dev_t nDevice = 0;
    ino_t nInode = 0;
    off_t nSize = 0;
    std::int64_t nModified = 0;
    std::int64_t nChanged = 0;

    bool operator==(const CFileStamp&) const = default;
};

CFileStamp StampOf(const struct stat& info)
{
    return {info.st_dev, info.st_ino, info.st_size,
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// The parsed file last read or written, for as long as it stays the same.
struct CFileCache {
    std::mutex lock;
    fs::path path;
    CFileStamp stamp;
    std::shared_ptr<const CRegFile> pFile;
};

CFileCache s_cache;

void Remember(const fs::path& path, const CFileStamp& stamp, std::shared_ptr<const CRegFile> pFile)
{
    {
        std::lock_guard<std::mutex> guard(s_cache.lock);
        s_cache.path = path;
        s_cache.stamp = stamp;
        s_cache.pFile.swap(pFile);
    }
    // The file it replaces, if no reader holds it, is freed outside the lock.
}

// Reads the registry file at path (links already followed); a missing file
// is an empty registry.
LSTATUS LoadFile(const fs::path& path, std::shared_ptr<const CRegFile>& pFile)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            pFile = std::make_shared<const CRegFile>();
            return ERROR_SUCCESS;
        }
        return RegistryErrorCode(errno, ERROR_READ_FAULT);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int nErrno = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return RegistryErrorCode(nErrno, ERROR_READ_FAULT);
    }
    const CFileStamp stamp = StampOf(info);
    {
        std::lock_guard<std::mutex> guard(s_cache.lock);
        if (s_cache.pFile != nullptr && s_cache.path == path && s_cache.stamp == stamp) {
            ::close(fd);
            pFile = s_cache.pFile;
            return ERROR_SUCCESS;
        }
    }
    std::string strText;
    strText.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    ssize_t nRead;
    while ((nRead = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            const int nErrno = errno;
            ::close(fd);
            return RegistryErrorCode(nErrno, ERROR_READ_FAULT);
        }
        strText.append(buffer, static_cast<std::size_t>(nRead));
    }
    ::close(fd);
    auto pParsed = std::make_shared<CRegFile>();
    pParsed->bExists = true;
    ParseFile(strText, *pParsed);
    pFile = pParsed;
    Remember(path, stamp, std::move(pParsed));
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

// Replaces the file at path with the file's text: a temporary file beside it
// is written and flushed, then renamed over it.
LSTATUS SaveFile(const fs::path& path, std::shared_ptr<CRegFile> pFile)
{
    std::string strTemp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0)
        return RegistryErrorCode(errno, ERROR_WRITE_FAULT);
    // A new file starts with a line that explains the format.
    if (!pFile->bExists)
        pFile->foreign.insert(pFile->foreign.begin(), CForeignLine{std::nullopt, std::string(FILE_HEADER)});
    bool bWritten = WriteAll(fd, FormatFile(*pFile)) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int nErrno = bWritten ? 0 : errno;
    bWritten = ::close(fd) == 0 && bWritten;
    if (bWritten && ::rename(strTemp.c_str(), path.c_str()) == 0) {
        pFile->bExists = true;
        struct stat info;
        if (::stat(path.c_str(), &info) == 0)
            Remember(path, StampOf(info), std::move(pFile));
        return ERROR_SUCCESS;
    }
    if (nErrno == 0)
        nErrno = errno;
    ::unlink(strTemp.c_str());
    return RegistryErrorCode(nErrno, ERROR_WRITE_FAULT);
}

// An exclusive advisory lock on a file, held for the object's life.
class CFileLock {
public:
    explicit CFileLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd < 0) {
            m_nErrno = errno;
            return;
        }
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
    int Errno() const { return m_nErrno; }

private:
    int m_fd;
    int m_nErrno = 0;
};

// Runs read on the registry's current contents.
template <class Read>
LSTATUS ReadRegistry(Read read)
{
    std::shared_ptr<const CRegFile> pFile;
    const fs::path path = RegistryPath();
    if (path.empty()) {
        pFile = std::make_shared<const CRegFile>();
    } else if (const LSTATUS nStatus = LoadFile(FollowLinks(path), pFile); nStatus != ERROR_SUCCESS) {
        // A place below something that is not a directory holds no registry yet.
        if (nStatus != ERROR_DIRECTORY)
            return nStatus;
        pFile = std::make_shared<const CRegFile>();
    }
    return read(static_cast<const CRegTree&>(pFile->tree));
}

// Runs change(tree, bChanged) on the registry's contents and writes them back
// when it reports a change, all under the writers' locks.
template <class Change>
LSTATUS ModifyRegistry(Change change)
{
    const fs::path place = RegistryPath();
    if (place.empty())
        return ERROR_ENVVAR_NOT_FOUND;
    const fs::path path = FollowLinks(place);
    std::lock_guard<std::mutex> guard(s_writeLock);
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    if (error)
        return RegistryErrorCode(error.value(), ERROR_PATH_NOT_FOUND);
    CFileLock fileLock(fs::path(path) += ".lock");
    if (!fileLock.IsHeld())
        return RegistryErrorCode(fileLock.Errno(), ERROR_ACCESS_DENIED);
    std::shared_ptr<const CRegFile> pCurrent;
    if (const LSTATUS nStatus = LoadFile(path, pCurrent); nStatus != ERROR_SUCCESS)
        return nStatus;
    auto pFile = std::make_shared<CRegFile>(*pCurrent);
    bool bChanged = false;
    if (const LSTATUS nStatus = change(pFile->tree, bChanged); nStatus != ERROR_SUCCESS || !bChanged)
        return nStatus;
    return SaveFile(path, std::move(pFile));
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

// Removes the parents of strPath that only their subkeys implied and that
// have none left.
void PruneImplicitParents(CRegTree& tree, const std::string& strPath)
{
    for (std::size_t nPos = strPath.rfind(KEY_SEPARATOR); nPos != std::string::npos && nPos != 0;
         nPos = strPath.rfind(KEY_SEPARATOR, nPos - 1)) {
        const std::string strFoldedParent = FoldedText(strPath.substr(0, nPos));
        const auto it = tree.find(strFoldedParent);
        if (it == tree.end() || it->second.bExplicit || HasSubkey(tree, strFoldedParent))
            return;
        tree.erase(it);
    }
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
            const auto it = tree.find(FoldedText(strPath));
            if (it == tree.end() || !it->second.bExplicit) {
                if (!KeyExists(tree, strPath))
                    dwDisposition = REG_CREATED_NEW_KEY;
                AddKey(tree, strPath).bExplicit = true;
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
            key.bExplicit = true;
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

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    try {
        std::string strPath;
        if (const LSTATUS nStatus = SubkeyPath(hKey, lpSubKey, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        // A root is not a key that can go.
        if (strPath.find(KEY_SEPARATOR) == std::string::npos)
            return ERROR_ACCESS_DENIED;
        return ModifyRegistry([&](CRegTree& tree, bool& bChanged) {
            const std::string strFoldedPath = FoldedText(strPath);
            const auto it = tree.find(strFoldedPath);
            if (it == tree.end())
                return ERROR_FILE_NOT_FOUND;
            if (HasSubkey(tree, strFoldedPath))
                return ERROR_ACCESS_DENIED;
            tree.erase(it);
            PruneImplicitParents(tree, strPath);
            bChanged = true;
            return ERROR_SUCCESS;
        });
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    try {
        std::string strPath;
        if (const LSTATUS nStatus = AccessKey(hKey, KEY_SET_VALUE, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        std::string strName;
        if (!ValueName(lpValueName, strName))
            return ERROR_INVALID_PARAMETER;
        return ModifyRegistry([&](CRegTree& tree, bool& bChanged) {
            const auto itKey = tree.find(FoldedText(strPath));
            if (itKey == tree.end() || itKey->second.values.erase(FoldedText(strName)) == 0)
                return ERROR_FILE_NOT_FOUND;
            bChanged = true;
            return ERROR_SUCCESS;
        });
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         void* lpftLastWriteTime)
{
    if (lpReserved != nullptr || lpftLastWriteTime != nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        std::string strPath;
        if (const LSTATUS nStatus = AccessKey(hKey, KEY_QUERY_VALUE, strPath); nStatus != ERROR_SUCCESS)
            return nStatus;
        DWORD nSubKeys = 0;
        DWORD nValues = 0;
        const LSTATUS nStatus = ReadRegistry([&](const CRegTree& tree) {
            if (!KeyExists(tree, strPath))
                return ERROR_FILE_NOT_FOUND;
            const std::string strFoldedPath = FoldedText(strPath);
            if (const auto it = tree.find(strFoldedPath); it != tree.end())
                nValues = static_cast<DWORD>(it->second.values.size());
            // Direct subkeys only: entries one separator below the key.
            const std::string strPrefix = strFoldedPath + KEY_SEPARATOR;
            for (auto it = tree.lower_bound(strPrefix);
                 it != tree.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0; ++it)
                if (it->first.find(KEY_SEPARATOR, strPrefix.size()) == std::string::npos)
                    ++nSubKeys;
            return ERROR_SUCCESS;
        });
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0)
            lpClass[0] = 0;
        for (LPDWORD pZero : {lpcchClass, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcbMaxValueNameLen, lpcbMaxValueLen,
                              lpcbSecurityDescriptor})
            if (pZero != nullptr)
                *pZero = 0;
        if (lpcSubKeys != nullptr)
            *lpcSubKeys = nSubKeys;
        if (lpcValues != nullptr)
            *lpcValues = nValues;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

std::string RegistryFileName()
{
    return RegistryPath().string();
}
