// Facts about type tags that the VARIANT, SAFEARRAY and coercion functions
// share: which tags a VARIANT may carry and how wide a value of each type is.
#pragma once

#include <cstddef>

#include "platform/OleTypes.h"

// True when vt is a tag a VARIANT may carry: a base type, alone or with
// VT_BYREF and/or VT_ARRAY where that combination exists.
bool IsValidVarType(VARTYPE vt);

// The size in bytes of one value of the base type vt (as an array element or
// behind a reference); 0 for a type that has no stored value or is unknown.
std::size_t VarTypeSize(VARTYPE vt);
