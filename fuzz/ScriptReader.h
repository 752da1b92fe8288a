// The fuzz scripts: lines of tab-separated fields, the first naming a call
// (a method's dispatch id, with letters for the dispatch flags), the others
// its arguments as value codes (VariantBuilder.h). The same script drives the
// engine and the automation object, so one seed serves both targets.
//
//   1<TAB>ty = a * b        Compile("y = a * b")
//   3<TAB>ta<TAB>d2.5       AssignVariable("a", 2.5)
//   9<TAB>Re                Calculate(result by reference)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CScriptReader {
public:
    CScriptReader(const std::uint8_t* pData, std::size_t nSize)
        : m_text(reinterpret_cast<const char*>(pData), nSize)
    {
    }

    // The fields of the next line; false at the end of the script.
    bool NextLine(std::vector<std::string_view>& fields);

    // The decimal integer at the start of strField (an optional minus, then
    // digits; 0 when there are none), clamped to the 32-bit range.
    static std::int32_t Number(std::string_view strField);

private:
    std::string_view m_text;
    std::size_t m_nPos = 0;
};
