/*
 * Splits a fuzz script into tab-separated fields line by line, as views into the caller's bytes,
 * and reads clamped decimal numbers from fields.
 */
#include "fuzz/ScriptReader.h"

#include <limits>

bool CScriptReader::NextLine(std::vector<std::string_view>& fields)
{
    fields.clear();
    if (m_nPos >= m_text.size())
        return false;
    std::size_t nEnd = m_text.find('\n', m_nPos);
    if (nEnd == std::string_view::npos)
        nEnd = m_text.size();
    std::string_view strLine = m_text.substr(m_nPos, nEnd - m_nPos);
    // At the last line this passes the end, so the check above stops there and a trailing newline
    // adds no empty line.
    m_nPos = nEnd + 1;
    for (;;) {
        const std::size_t nTab = strLine.find('\t');
        // Every line gives at least one field, possibly empty, and two adjacent tabs give an empty
        // field between them.
        fields.push_back(strLine.substr(0, nTab));
        if (nTab == std::string_view::npos)
            return true;
        strLine.remove_prefix(nTab + 1);
    }
}

std::int32_t CScriptReader::Number(std::string_view strField)
{
    bool bNegative = false;
    std::size_t i = 0;
    if (i < strField.size() && strField[i] == '-') {
        bNegative = true;
        ++i;
    }
    std::int64_t nValue = 0;
    for (; i < strField.size() && strField[i] >= '0' && strField[i] <= '9'; ++i) {
        nValue = nValue * 10 + (strField[i] - '0');
        if (nValue > std::numeric_limits<std::int32_t>::max())
            nValue = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    }
    nValue = bNegative ? -nValue : nValue;
    if (nValue > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (nValue < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(nValue);
}
