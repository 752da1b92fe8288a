// What a client can call on an engine: the members of its dispatch interface,
// with their DISPIDs, published names, parameters and results. The object
// dispatches by this table (EngineObject.cpp pairs each row with its handler)
// and the type library describes it (Formula.idl); tests hold both to it.
#pragma once

#include <cstdint>
#include <iterator>

#include "platform/Platform.h"

// How a parameter is passed.
enum EParam : std::uint8_t {
    PARAM_NONE = 0,     // no further parameter
    PARAM_TEXT,         // BSTR, handed to the engine as UTF-8 text
    PARAM_VARIANT,      // VARIANT of any type, read only
    PARAM_SHORT,        // 16-bit integer
    PARAM_LONG,         // 32-bit integer
    PARAM_OUT_VARIANT,  // VARIANT* that the method writes
    PARAM_OUT_LONG,     // long* that the method writes
};

// What a method returns.
enum EResult : std::uint8_t {
    RESULT_NONE = 0,  // nothing: VT_EMPTY
    RESULT_LONG,      // VT_I4
    RESULT_BOOL,      // VT_BOOL
    RESULT_TEXT,      // VT_BSTR
    RESULT_VARIANT,   // any VARIANT
};

inline constexpr UINT MAX_PARAMS = 4;

struct DISPATCH_MEMBER {
    DISPID dispid;
    const char* pszName;
    EResult eResult;
    EParam params[MAX_PARAMS];
};

inline constexpr DISPATCH_MEMBER DISPATCH_MEMBERS[] = {
    {1,  "Compile",              RESULT_LONG,    {PARAM_TEXT}},
    {2,  "GetMissingVariable",   RESULT_VARIANT, {}},
    {3,  "AssignVariable",       RESULT_BOOL,    {PARAM_TEXT, PARAM_VARIANT}},
    {4,  "ClearFormula",         RESULT_NONE,    {}},
    {5,  "SetAngleMode",         RESULT_BOOL,    {PARAM_SHORT}},
    {6,  "CallBuiltin",          RESULT_LONG,    {PARAM_VARIANT, PARAM_VARIANT, PARAM_SHORT, PARAM_OUT_VARIANT}},
    {7,  "SetBuiltinNameSet",    RESULT_BOOL,    {PARAM_LONG}},
    {8,  "GetBuiltinId",         RESULT_LONG,    {PARAM_TEXT}},
    {9,  "Calculate",            RESULT_LONG,    {PARAM_OUT_VARIANT}},
    {10, "GetBuiltinNameById",   RESULT_TEXT,    {PARAM_LONG}},
    {11, "GetSyntaxClass",       RESULT_LONG,    {PARAM_LONG}},
    {12, "GetBuiltinInvertible", RESULT_BOOL,    {PARAM_LONG}},
    {13, "SolveFor",             RESULT_TEXT,    {PARAM_TEXT, PARAM_OUT_LONG}},
    // What went wrong in the last failing call, and where: added after the
    // thirteen, so that every earlier DISPID stays as clients compiled it.
    {14, "GetErrorText",         RESULT_TEXT,    {}},
    {15, "GetErrorPosition",     RESULT_LONG,    {}},
};

constexpr UINT ParamCount(const DISPATCH_MEMBER& member)
{
    UINT nCount = 0;
    while (nCount < MAX_PARAMS && member.params[nCount] != PARAM_NONE)
        ++nCount;
    return nCount;
}

constexpr bool IsOutParam(EParam eParam)
{
    return eParam == PARAM_OUT_VARIANT || eParam == PARAM_OUT_LONG;
}

constexpr bool DispidsArePositions()
{
    for (std::size_t i = 0; i < std::size(DISPATCH_MEMBERS); ++i)
        if (DISPATCH_MEMBERS[i].dispid != static_cast<DISPID>(i + 1))
            return false;
    return true;
}
static_assert(std::size(DISPATCH_MEMBERS) == 15 && DispidsArePositions(),
              "the fifteen methods have the DISPIDs 1 to 15 in table order");
