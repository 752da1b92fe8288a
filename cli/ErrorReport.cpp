#include "cli/ErrorReport.h"

#include <cstring>
#include <utility>

#include "cli/Messages.h"
#include "platform/Utf16.h"

namespace {

// The characters that end a word of a formula, besides the tab.
constexpr const char* WORD_ENDS = "+-*/=()<>^,&";

bool EndsWord(char c)
{
    return c == '\t' || std::strchr(WORD_ENDS, c) != nullptr;
}

}  // namespace

CErrorReport::CErrorReport(std::int32_t nStatus, int nContext, std::string strMessage, std::int32_t nPositionUtf16,
                           std::string_view strGiven, std::size_t nTypedFrom)
    : m_nStatus(nStatus), m_nContext(nContext), m_strMessage(std::move(strMessage))
{
    if (nTypedFrom > strGiven.size())
        nTypedFrom = strGiven.size();
    m_strTyped = std::string(strGiven.substr(nTypedFrom));
    if (nPositionUtf16 < 1)
        return;
    // Walk the text as the BSTR the engine saw was made from it (each
    // ill-formed piece one U+FFFD), to the character whose units hold the
    // position; the end of the text is the place one past its last unit.
    const auto nTarget = static_cast<std::size_t>(nPositionUtf16 - 1);
    std::size_t nUnits = 0;
    std::size_t nPos = 0;
    std::int32_t nCharacters = 0;
    bool bWellFormed = true;
    while (nPos < strGiven.size()) {
        const std::size_t nStart = nPos;
        const std::uint32_t nCode = DecodeUtf8(strGiven, nPos, bWellFormed);
        const std::size_t nWidth = nCode > 0xFFFF ? 2 : 1;
        if (nTarget < nUnits + nWidth) {
            // A place inside what the tool added is no place in the typed text.
            m_nColumn = nStart < nTypedFrom ? 0 : nCharacters + 1;
            return;
        }
        nUnits += nWidth;
        if (nStart >= nTypedFrom)
            ++nCharacters;
    }
    if (nTarget == nUnits)
        m_nColumn = nCharacters + 1;
}

std::string CErrorReport::StatusText() const
{
    return CMessages::StatusText(m_nStatus, m_nContext);
}

std::string CErrorReport::Message() const
{
    return m_strMessage.empty() ? StatusText() : m_strMessage;
}

std::string CErrorReport::Line() const
{
    const std::string strStatus = StatusText();
    const std::string strAt = m_nColumn > 0 ? " at column " + std::to_string(m_nColumn) : std::string();
    if (CMessages::AddsNothing(m_nStatus, m_strMessage))
        return strStatus + strAt;
    // A message that carries on from the status text says it in its own words.
    if (m_strMessage.size() > strStatus.size() && m_strMessage.compare(0, strStatus.size(), strStatus) == 0)
        return m_strMessage + strAt;
    return strStatus + strAt + ": " + m_strMessage;
}

std::size_t CErrorReport::ColumnOffset() const
{
    std::size_t nPos = 0;
    bool bWellFormed = true;
    for (std::int32_t i = 1; i < m_nColumn && nPos < m_strTyped.size(); ++i)
        DecodeUtf8(m_strTyped, nPos, bWellFormed);
    return nPos;
}

bool CErrorReport::Token(std::string& strToken) const
{
    strToken.clear();
    if (m_nColumn < 1)
        return false;
    const std::size_t nStart = ColumnOffset();
    if (nStart >= m_strTyped.size())
        return true;
    const char c = m_strTyped[nStart];
    if (c == '&') {
        const std::size_t nClose = m_strTyped.find('&', nStart + 1);
        strToken = m_strTyped.substr(nStart, nClose == std::string::npos ? std::string::npos : nClose - nStart + 1);
    } else if (c == '<' && m_strTyped.compare(nStart, 2, "<>") == 0) {
        strToken = "<>";
    } else if (EndsWord(c)) {
        strToken = std::string(1, c);
    } else {
        std::size_t nEnd = nStart;
        while (nEnd < m_strTyped.size() && !EndsWord(m_strTyped[nEnd]))
            ++nEnd;
        while (nEnd > nStart + 1 && m_strTyped[nEnd - 1] == ' ')
            --nEnd;
        strToken = m_strTyped.substr(nStart, nEnd - nStart);
    }
    return true;
}

std::string CErrorReport::Caret() const
{
    if (m_nColumn < 1 || m_strTyped.find_first_of("\r\n") != std::string::npos)
        return std::string();
    // A tab before the column is copied, so that the caret lines up with
    // the character however the terminal expands tabs.
    std::string strCaret = "    ";
    std::size_t nPos = 0;
    bool bWellFormed = true;
    for (std::int32_t i = 1; i < m_nColumn && nPos < m_strTyped.size(); ++i) {
        strCaret += m_strTyped[nPos] == '\t' ? '\t' : ' ';
        DecodeUtf8(m_strTyped, nPos, bWellFormed);
    }
    return "    " + m_strTyped + "\n" + strCaret + "^\n";
}
