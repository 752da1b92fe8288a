// The one way the tests write a value, so that a failed comparison shows the
// value whole: "EMPTY", "I4 5", "R8 0.5" (numbers as NumberText writes them),
// "BOOL true", "BSTR text", "ARRAY[I4 1, EMPTY]", and every other VARIANT
// type by its name without the VT_ prefix.
#pragma once

#include <string>

#include "platform/Platform.h"
#include "values/Value.h"

std::string Describe(const VARIANT& var);
inline std::string Describe(const CValue& value)
{
    return Describe(value.GetVariant());
}
