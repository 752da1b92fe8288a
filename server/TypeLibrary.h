// The type library that describes the engine's dispatch interface to clients
// that bind early (object browsers, compiled clients, generated interop
// code). It is compiled from Formula.idl and carried in the server library as
// a resource; formula.dll has one, libformula.so has none, since nothing on
// Linux reads type libraries.
#pragma once

#include "platform/Platform.h"

// {5D379D44-87CB-410A-A0B6-A7949FFB5530}
inline constexpr GUID ENGINE_LIBID = {0x5D379D44, 0x87CB, 0x410A, {0xA0, 0xB6, 0xA7, 0x94, 0x9F, 0xFB, 0x55, 0x30}};
// {1705BEEC-1DCA-4A6B-A949-272B8340FAC5}: the dispatch interface of the engine.
inline constexpr GUID ENGINE_DIID = {0x1705BEEC, 0x1DCA, 0x4A6B, {0xA9, 0x49, 0x27, 0x2B, 0x83, 0x40, 0xFA, 0xC5}};
inline constexpr const char* ENGINE_INTERFACE_NAME = "IFormulaEngine";
inline constexpr const char* ENGINE_LIBRARY_NAME = "FormulaEngine";
inline constexpr const char* ENGINE_LIBRARY_TITLE = "Formula Engine Type Library";

// The library's version is the project's major and minor version.
inline constexpr WORD TYPELIB_MAJOR = FORMULA_VERSION_MAJOR;
inline constexpr WORD TYPELIB_MINOR = FORMULA_VERSION_MINOR;

class CTypeLibrary {
public:
    // True when this build of the server carries the type library.
    static bool IsEmbedded();
    // The ITypeInfo of the engine's dispatch interface, loaded from this
    // library's resource; the caller releases it. TYPE_E_ELEMENTNOTFOUND
    // (DISP_E_BADINDEX where no type library is embedded) otherwise.
    static HRESULT GetInterfaceInfo(ITypeInfo** ppTypeInfo);
};
