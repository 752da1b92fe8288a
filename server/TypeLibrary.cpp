// The server's type library on Windows: resource TYPELIB 1 of formula.dll,
// loaded through OLE Automation, which keeps loaded libraries cached.
#include "server/TypeLibrary.h"

#include <string>

namespace {

// The full path of this library; empty when the loader cannot tell.
std::wstring ThisModulePath()
{
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&CTypeLibrary::IsEmbedded), &hModule))
        return {};
    std::wstring strPath(32768, L'\0');
    const DWORD nLength = GetModuleFileNameW(hModule, strPath.data(), static_cast<DWORD>(strPath.size()));
    if (nLength == 0 || nLength >= strPath.size())
        return {};
    strPath.resize(nLength);
    return strPath;
}

}  // namespace

bool CTypeLibrary::IsEmbedded()
{
    return true;
}

HRESULT CTypeLibrary::GetInterfaceInfo(ITypeInfo** ppTypeInfo)
{
    if (ppTypeInfo == nullptr)
        return E_POINTER;
    *ppTypeInfo = nullptr;
    const std::wstring strPath = ThisModulePath();
    if (strPath.empty())
        return TYPE_E_CANTLOADLIBRARY;
    ITypeLib* pTypeLib = nullptr;
    // Loading does not register: registration is DllRegisterServer's.
    const HRESULT hr = LoadTypeLibEx(strPath.c_str(), REGKIND_NONE, &pTypeLib);
    if (FAILED(hr))
        return hr;
    const HRESULT hrInfo = pTypeLib->GetTypeInfoOfGuid(ENGINE_DIID, ppTypeInfo);
    pTypeLib->Release();
    return hrInfo;
}
