// The base directories of the XDG rules, for the files this project keeps in
// a user's home.
#pragma once

#include <cstdlib>
#include <filesystem>

// The directory that pszVariable (XDG_DATA_HOME, XDG_STATE_HOME, ...) names
// when it holds an absolute path, else $HOME/pszFallback (".local/share",
// ".local/state", ...); empty when neither is known.
inline std::filesystem::path XdgBaseDirectory(const char* pszVariable, const char* pszFallback)
{
    if (const char* psz = std::getenv(pszVariable); psz != nullptr && *psz == '/')
        return psz;
    if (const char* pszHome = std::getenv("HOME"); pszHome != nullptr && *pszHome != '\0')
        return std::filesystem::path(pszHome) / pszFallback;
    return {};
}
