// DllInstall: registration for every user or for the user alone, as
// regsvr32 asks for it. `regsvr32 /n /i:user formula.dll` registers the
// server under HKEY_CURRENT_USER\Software\Classes, which needs no
// administrator; `/u /n /i:user` removes that registration again. Without a
// command line (or with "machine") the call does what DllRegisterServer and
// DllUnregisterServer do.
#include <cwctype>
#include <string_view>
#include <type_traits>

#include "platform/Platform.h"
#include "server/Registration.h"

namespace {

// True when pszText spells strWord, ignoring case.
bool IsWord(LPCWSTR pszText, std::wstring_view strWord)
{
    std::size_t i = 0;
    for (; pszText[i] != L'\0'; ++i)
        if (i == strWord.size() || std::towlower(static_cast<wint_t>(pszText[i])) != static_cast<wint_t>(strWord[i]))
            return false;
    return i == strWord.size();
}

}  // namespace

FORMULA_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)
{
    const bool bMachine = pszCmdLine == nullptr || *pszCmdLine == L'\0' || IsWord(pszCmdLine, L"machine");
    if (!bMachine && !IsWord(pszCmdLine, L"user"))
        return E_INVALIDARG;
    const CRegistration registration = bMachine ? CRegistration(HKEY_CLASSES_ROOT, L"")
                                                : CRegistration(HKEY_CURRENT_USER, L"Software\\Classes\\");
    return bInstall ? registration.Register() : registration.Unregister();
}

static_assert(std::is_same_v<decltype(&DllInstall), HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>);
