// Modules are shared libraries loaded by the dynamic linker, and a module
// handle is the handle dlopen returns, whichever function produced it: so
// GetProcAddress and GetModuleFileNameW accept the handle of a library that
// LoadLibraryW loaded as well as one that GetModuleHandleExW found from an
// address inside it.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/Utf16.h"

namespace {

void* Handle(HMODULE hModule)
{
    return reinterpret_cast<void*>(hModule);
}

HMODULE Module(void* pHandle)
{
    return reinterpret_cast<HMODULE>(pHandle);
}

std::string ExecutablePath()
{
    char szPath[PATH_MAX];
    const ssize_t nLength = ::readlink("/proc/self/exe", szPath, sizeof szPath);
    return nLength > 0 ? std::string(szPath, static_cast<std::size_t>(nLength)) : std::string();
}

// The absolute form of the path a library was loaded from; the executable's
// own path for the main program (which the loader records as "").
std::string LoadedPath(const char* pszName)
{
    if (pszName == nullptr || *pszName == '\0')
        return ExecutablePath();
    char szResolved[PATH_MAX];
    return ::realpath(pszName, szResolved) != nullptr ? std::string(szResolved) : std::string(pszName);
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    std::string strPath;
    if (lpLibFileName == nullptr || !Utf16ToUtf8(lpLibFileName, OleLength(lpLibFileName), strPath))
        return nullptr;
    return Module(::dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL));
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule == nullptr || lpProcName == nullptr)
        return nullptr;
    return reinterpret_cast<FARPROC>(::dlsym(Handle(hModule), lpProcName));
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    return hLibModule != nullptr && ::dlclose(Handle(hLibModule)) == 0;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    if (phModule == nullptr)
        return FALSE;
    *phModule = nullptr;
    void* pHandle = nullptr;
    if (lpModuleName == nullptr) {
        pHandle = ::dlopen(nullptr, RTLD_NOW);
    } else if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
        Dl_info info;
        link_map* pMap = nullptr;
        if (::dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&pMap), RTLD_DL_LINKMAP) == 0 || pMap == nullptr)
            return FALSE;
        const bool bMainProgram = pMap->l_name == nullptr || *pMap->l_name == '\0';
        pHandle = bMainProgram ? ::dlopen(nullptr, RTLD_NOW) : ::dlopen(pMap->l_name, RTLD_NOW | RTLD_NOLOAD);
    } else {
        std::string strName;
        if (!Utf16ToUtf8(lpModuleName, OleLength(lpModuleName), strName))
            return FALSE;
        pHandle = ::dlopen(strName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    if (pHandle == nullptr)
        return FALSE;
    // The module stays loaded while the caller runs code or holds data in it,
    // so giving the reference back at once leaves the handle valid.
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0)
        ::dlclose(pHandle);
    *phModule = Module(pHandle);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string strPath;
    if (hModule == nullptr) {
        strPath = ExecutablePath();
    } else {
        link_map* pMap = nullptr;
        if (::dlinfo(Handle(hModule), RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr)
            return 0;
        strPath = LoadedPath(pMap->l_name);
    }
    COleString strWide;
    if (strPath.empty() || !Utf8ToUtf16(strPath, strWide) || lpFilename == nullptr || nSize == 0)
        return 0;
    // A path that does not fit is cut and the full size returned, as Windows
    // does.
    const std::size_t nCopied = strWide.size() < nSize ? strWide.size() : nSize - 1;
    std::memcpy(lpFilename, strWide.data(), nCopied * sizeof(OLECHAR));
    lpFilename[nCopied] = 0;
    return strWide.size() < nSize ? static_cast<DWORD>(nCopied) : nSize;
}
