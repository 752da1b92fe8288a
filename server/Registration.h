// The registry entries that make the engine known to clients, written and
// removed as one set.
#pragma once

#include "platform/Platform.h"

class CRegistration {
public:
    // The entries under hRoot\pszPrefix: HKEY_CLASSES_ROOT and "" for every
    // user; HKEY_CURRENT_USER and "Software\Classes\" for the user alone.
    CRegistration(HKEY hRoot, const OLECHAR* pszPrefix) : m_hRoot(hRoot), m_pszPrefix(pszPrefix) {}

    // Writes every entry, with the full path of this library as the server.
    // S_OK, or the failure of the first registry call that failed.
    HRESULT Register() const;
    // Removes every value that Register writes, then each of its keys that
    // is left empty; everything else stays. S_OK also when nothing was
    // registered.
    HRESULT Unregister() const;

private:
    HKEY m_hRoot;
    const OLECHAR* m_pszPrefix;
};
