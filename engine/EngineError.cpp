/*
 * Turns a status into a one-line English text, and builds an error whose 1-based byte offset
 * becomes a character position and a UTF-16 position. An offset outside the text leaves all three
 * positions at 0.
 */
#include "engine/EngineError.h"

#include <limits>
#include <string>
#include <utility>

#include "platform/Utf16.h"

namespace {

// Caps a count at the int32 maximum, so a huge text gives the largest position instead of a
// negative one.
std::int32_t Clamped(std::size_t nCount)
{
    constexpr std::size_t nMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(nCount < nMax ? nCount : nMax);
}

struct STATUS_MESSAGE_ROW {
    std::int32_t nStatus;
    const char* szText;
};

// clang-format off
constexpr STATUS_MESSAGE_ROW STATUS_MESSAGE_TABLE[] = {
    {FERR_INVALID,        "invalid argument"},
    {FERR_DIVIDE_BY_ZERO, "division by zero"},
    {FERR_OVERFLOW,       "overflow: the result is not finite"},
    {FERR_NOT_AVAILABLE,  "not available"},
    {FERR_SYNTAX,         "syntax error"},
    {FERR_BAD_VALUE,      "bad value"},
    {FERR_NOT_INVERTIBLE, "a step on the way to the variable cannot be undone"},
    {FERR_OUT_OF_MEMORY,  "out of memory, or the formula is too large"},
    {FERR_SELF_REFERENCE, "the formula uses its own target"},
    {FERR_NO_FORMULA,     "no formula"},
};
// clang-format on

}  // namespace

// A linear search of the table; an unlisted status such as 42 reads "error 42".
CString CEngineError::StatusMessage(std::int32_t nStatus)
{
    for (const STATUS_MESSAGE_ROW& row : STATUS_MESSAGE_TABLE) {
        if (row.nStatus == nStatus)
            return row.szText;
    }
    CString strText = "error ";
    strText += std::to_string(nStatus);
    return strText;
}

CEngineError::CEngineError(std::int32_t nStatus, CString strMessage, std::string_view strText, std::size_t nOffset,
                           CString strToken)
    : m_nStatus(nStatus), m_strMessage(std::move(strMessage)), m_strToken(std::move(strToken))
{
    // Offset 0 places nothing. size+1 is allowed and means just past the end.
    if (nOffset == 0 || nOffset > strText.size() + 1)
        return;
    // Count the characters before the offset; an ill-formed byte counts as
    // one character, as the tokenizer's reading of it does.
    std::size_t nCharacters = 0;
    std::size_t nUnits = 0;
    std::size_t nPos = 0;
    // Only the bytes before the offset count, so offset 1 gives positions 1.
    const std::string_view strBefore = strText.substr(0, nOffset - 1);
    while (nPos < strBefore.size()) {
        bool bWellFormed = true;
        const std::uint32_t nCode = DecodeUtf8(strBefore, nPos, bWellFormed);
        ++nCharacters;
        // A code point above 0xFFFF takes two UTF-16 units. For "éx" at offset 3, the two bytes of
        // "é" are one character, giving positions 2 and 2.
        nUnits += nCode > 0xFFFF ? 2 : 1;
    }
    m_nOffset = Clamped(nOffset);
    m_nPosition = Clamped(nCharacters + 1);
    m_nPositionUtf16 = Clamped(nUnits + 1);
}
