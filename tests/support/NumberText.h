// The one way the tests write a number: the shortest text that reads back as
// the same double (so two doubles that differ in any bit, the sign of zero
// included, are written differently), "nan" or "-nan" for a NaN.
#pragma once

#include <charconv>
#include <string>

inline std::string NumberText(double d)
{
    char szText[32];
    const auto result = std::to_chars(szText, szText + sizeof szText, d);
    return std::string(szText, result.ptr);
}
