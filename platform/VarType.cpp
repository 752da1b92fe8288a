/*
 * Answers two questions about VARTYPE tags with switch tables: which combinations of base type and
 * flags are accepted, and how many bytes a value of a base type occupies.
 */
#include "platform/VarType.h"

bool IsValidVarType(VARTYPE vt)
{
    const VARTYPE vtBase = vt & VT_TYPEMASK;
    const VARTYPE vtFlags = vt & ~VT_TYPEMASK;
    // Any flag other than VT_BYREF and VT_ARRAY makes the tag invalid, whatever its base type.
    if ((vtFlags & ~(VT_BYREF | VT_ARRAY)) != 0)
        return false;
    switch (vtBase) {
    case VT_EMPTY:
    case VT_NULL:
        return vtFlags == 0;  // nothing to refer to, nothing to hold in an array
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT:
    case VT_UNKNOWN: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

std::size_t VarTypeSize(VARTYPE vt)
{
    // vt is matched whole, so a tag that still carries VT_BYREF or VT_ARRAY falls to the default
    // case and gives 0.
    switch (vt) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8:
        return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN:
        // These types hold a pointer, so their size follows the platform's pointer width.
        return sizeof(void*);
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        // VT_EMPTY, VT_NULL and unknown tags give 0 here.
        return 0;
    }
}
