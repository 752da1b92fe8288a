// What registration writes, as one table.
//
// Each row is a value: the key it lives in (a template naming the ProgID, the
// CLSID, the type library and its version), the value's name, and what it
// holds. Two writers read it, so that they cannot differ: the server's own
// registration (DllRegisterServer, DllInstall; Registration.cpp), and the
// generator of the Windows installer's registry table (RegistryWix.cpp),
// whose rows the installer writes and removes itself.
//
// The type library's entries exist only where the server carries one. Some
// of them are shared with the other word size: the 32-bit and the 64-bit
// library register one type library, each under its own platform key
// (0\win32, 0\win64), and a 64-bit system keeps one TypeLib and Interface tree
// for both.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/Platform.h"
#include "platform/Utf16.h"

// What a row's value holds.
enum EData : std::uint8_t {
    DATA_PROGID,           // Formula.Engine
    DATA_CLSID,            // the class's CLSID
    DATA_MODULE,           // the server library's full path
    DATA_MODULE_DIR,       // the directory of the server library
    DATA_LIBID,            // the type library's GUID
    DATA_VERSION,          // the type library's version, major.minor
    DATA_LIBRARY_TITLE,    // the type library's description
    DATA_LIBRARY_FLAGS,    // the type library's flags: none
    DATA_INTERFACE_NAME,   // the dispatch interface's name
    DATA_DISPATCH_PROXY,   // the marshaller of dispatch interfaces
};

// Which rows a server writes, and when its unregistration may remove them.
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

inline constexpr REG_ROW REG_ROWS[] = {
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
    // Last, so that unregistration, which goes backwards, knows whether
    // another word size still uses the shared rows before it reaches them.
    {"TypeLib\\%L\\%V\\0\\%W",      "",        DATA_MODULE,         false, SCOPE_PLATFORM},
};

static_assert(REG_ROWS[std::size(REG_ROWS) - 1].eScope == SCOPE_PLATFORM,
              "unregistration reaches the platform row before the shared rows");

// The key under which the platform keys of the type library live.
inline constexpr const char* PLATFORMS_KEY = "TypeLib\\%L\\%V\\0";

// True when a server with (bTypeLibrary) or without a type library writes row.
constexpr bool RowApplies(const REG_ROW& row, bool bTypeLibrary)
{
    return row.eScope == SCOPE_CLASS || bTypeLibrary;
}

// The key path of a row's template, pszPrefix followed by the template with
// its names filled in, for a server of 64 bits (bWin64) or 32 bits.
COleString RegistrationKeyPath(const OLECHAR* pszPrefix, std::string_view strTemplate, bool bWin64);

// The value a row writes, strModule and strModuleDir standing for the server
// library and its directory; empty when it cannot be had.
COleString RegistrationData(EData eData, const COleString& strModule, const COleString& strModuleDir);
