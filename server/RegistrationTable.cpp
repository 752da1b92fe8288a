/*
 * Fills in the registration table's rows: RegistrationKeyPath turns a row's key template into a
 * path by replacing each %-code with the engine's ProgID, GUIDs, type-library version or platform
 * name, and RegistrationData gives the text a row's value holds. Both rely on GuidText for the
 * braced GUID form and on VersionText for the version, so the key paths and the values written
 * always agree. A GUID that cannot be formatted comes out as an empty text.
 */
#include "server/RegistrationTable.h"

#include <string>

#include "server/ClassFactory.h"
#include "server/TypeLibrary.h"

namespace {

// The braced form has 36 characters of GUID and two braces, plus the terminating null: 39.
constexpr int GUID_TEXT_CHARS = 39;

// {00020420-0000-0000-C000-000000000046}: the system's marshaller for
// dispatch interfaces.
constexpr GUID DISPATCH_PROXY_CLSID = {0x00020420, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

COleString Widen(std::string_view strAscii)
{
    // Each char becomes one OLECHAR as it stands, so only ASCII text comes through unchanged.
    return COleString(strAscii.begin(), strAscii.end());
}

COleString GuidText(const GUID& guid)
{
    OLECHAR szText[GUID_TEXT_CHARS];
    // StringFromGUID2 returns 0 when the buffer is too small; the caller then gets an empty text
    // rather than a partial GUID.
    if (StringFromGUID2(guid, szText, GUID_TEXT_CHARS) == 0)
        return {};
    return szText;
}

COleString VersionText()
{
    // Major 2 and minor 5 give "2.5"; the minor is not padded, so 2.10 and 2.1 stay distinct.
    return Widen(std::to_string(TYPELIB_MAJOR) + "." + std::to_string(TYPELIB_MINOR));
}

}  // namespace

COleString RegistrationKeyPath(const OLECHAR* pszPrefix, std::string_view strTemplate, bool bWin64)
{
    COleString strPath(pszPrefix);
    for (std::size_t i = 0; i < strTemplate.size(); ++i) {
        // A '%' that ends the template has no code after it and is copied as it is.
        if (strTemplate[i] != '%' || i + 1 == strTemplate.size()) {
            strPath += static_cast<OLECHAR>(strTemplate[i]);
            continue;
        }
        // "CLSID\\%C\\TypeLib" with prefix "Software\\Classes\\" becomes
        // Software\Classes\CLSID\{…}\TypeLib.
        switch (strTemplate[++i]) {
        case 'P': strPath += ENGINE_PROGID; break;
        case 'C': strPath += GuidText(ENGINE_CLSID); break;
        case 'L': strPath += GuidText(ENGINE_LIBID); break;
        case 'I': strPath += GuidText(ENGINE_DIID); break;
        case 'V': strPath += VersionText(); break;
        case 'W': strPath += bWin64 ? OLESTR("win64") : OLESTR("win32"); break;
        // An unknown code drops the '%' and keeps the letter, so "%%" yields a single '%'.
        default: strPath += static_cast<OLECHAR>(strTemplate[i]); break;
        }
    }
    return strPath;
}

COleString RegistrationData(EData eData, const COleString& strModule, const COleString& strModuleDir)
{
    switch (eData) {
    case DATA_PROGID: return ENGINE_PROGID;
    case DATA_CLSID: return GuidText(ENGINE_CLSID);
    case DATA_MODULE: return strModule;
    case DATA_MODULE_DIR: return strModuleDir;
    case DATA_LIBID: return GuidText(ENGINE_LIBID);
    case DATA_VERSION: return VersionText();
    case DATA_LIBRARY_TITLE: return Widen(ENGINE_LIBRARY_TITLE);
    case DATA_LIBRARY_FLAGS: return OLESTR("0");
    case DATA_INTERFACE_NAME: return Widen(ENGINE_INTERFACE_NAME);
    case DATA_DISPATCH_PROXY: return GuidText(DISPATCH_PROXY_CLSID);
    }
    // Reached only for a value outside EData; the row then writes an empty text.
    return {};
}
