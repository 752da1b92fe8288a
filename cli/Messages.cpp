/*
 * Turns the engine's status codes into texts for a person, using two constant tables of rows that
 * pair a status and an operation kind with a text. StatusText scans the tool's own table in order,
 * so the first row that fits wins. EngineGeneralText looks up the engine's bare wording of a
 * status. AddsNothing uses both tables to decide whether an engine's message only repeats what the
 * status already says. Nothing is shared between calls, and every lookup is a linear scan.
 */
#include "cli/Messages.h"

#include "platform/AsciiCase.h"
#include "values/FormulaError.h"

namespace {

// nContext holds one of the MSGCTX_ values, and szText points to a string literal that lives as
// long as the program, so returning it as a std::string copies it.
struct MESSAGE_ROW {
    std::int32_t nStatus;
    int nContext;
    const char* szText;
};

// A row for a particular operation comes before the row for any operation.
// clang-format off
constexpr MESSAGE_ROW MESSAGE_TABLE[] = {
    {FERR_INVALID,          MSGCTX_SOLVE,     "cannot be solved for that variable: it must occur exactly once on the right"},
    {FERR_INVALID,          MSGCTX_CALL,      "invalid argument, or no builtin has that id"},
    {FERR_INVALID,          MSGCTX_ANY,       "invalid argument: the value is outside the function's domain"},
    {FERR_DIVIDE_BY_ZERO,   MSGCTX_ANY,       "division by zero"},
    {FERR_OVERFLOW,         MSGCTX_SOLVE,     "cannot be solved: the rearranged formula would hold a number too large to write"},
    {FERR_OVERFLOW,         MSGCTX_ANY,       "overflow: the result is too large"},
    {FERR_NOT_AVAILABLE,    MSGCTX_CALCULATE, "not available for these values: bitwise and shift builtins need integers (use --int or VALUE:i4)"},
    {FERR_NOT_AVAILABLE,    MSGCTX_CALL,      "not available in this name set, or the builtin needs integers (use --int or VALUE:i4)"},
    {FERR_NOT_AVAILABLE,    MSGCTX_ANY,       "not available in this name set"},
    {FERR_SYNTAX,           MSGCTX_ANY,       "syntax error"},
    {FERR_BAD_VALUE,        MSGCTX_ANY,       "bad value: sum, mean and stdev need a range such as A1:A5"},
    {FERR_NOT_INVERTIBLE,   MSGCTX_ANY,       "cannot be solved for that variable: a step on the way to it cannot be undone"},
    {FERR_OUT_OF_MEMORY,    MSGCTX_ANY,       "out of memory, or the formula is too large"},
    {FERR_SELF_REFERENCE,   MSGCTX_ANY,       "the formula uses its own target"},
    {FERR_NO_FORMULA,       MSGCTX_ANY,       "no formula"},
};

// What an engine says of a status when it knows nothing more about the error;
// the tool's own texts above say that, and more, already.
constexpr MESSAGE_ROW ENGINE_GENERAL_TABLE[] = {
    {FERR_INVALID,          MSGCTX_ANY,       "invalid argument"},
    {FERR_DIVIDE_BY_ZERO,   MSGCTX_ANY,       "division by zero"},
    {FERR_OVERFLOW,         MSGCTX_ANY,       "overflow: the result is not finite"},
    {FERR_NOT_AVAILABLE,    MSGCTX_ANY,       "not available"},
    {FERR_SYNTAX,           MSGCTX_ANY,       "syntax error"},
    {FERR_BAD_VALUE,        MSGCTX_ANY,       "bad value"},
    {FERR_NOT_INVERTIBLE,   MSGCTX_ANY,       "a step on the way to the variable cannot be undone"},
    {FERR_OUT_OF_MEMORY,    MSGCTX_ANY,       "out of memory, or the formula is too large"},
    {FERR_SELF_REFERENCE,   MSGCTX_ANY,       "the formula uses its own target"},
    {FERR_NO_FORMULA,       MSGCTX_ANY,       "no formula"},
};
// clang-format on

// True when strText starts with strStart, ignoring the case of ASCII letters.
bool StartsWithFolded(const std::string& strText, const std::string& strStart)
{
    // A start that is longer than the text cannot match, and this check also keeps the loop below
    // inside strText.
    if (strStart.size() > strText.size())
        return false;
    for (std::size_t i = 0; i < strStart.size(); ++i) {
        // Both bytes are folded before they are compared, so "DIV" is a start of "division by
        // zero".
        if (FoldAscii(static_cast<unsigned char>(strText[i])) != FoldAscii(static_cast<unsigned char>(strStart[i])))
            return false;
    }
    return true;
}

}  // namespace

// Because the first matching row wins, FERR_INVALID under MSGCTX_SOLVE gets the solve text, while
// under MSGCTX_COMPILE it passes over the solve and call rows and gets the MSGCTX_ANY row.
std::string CMessages::StatusText(std::int32_t nStatus, int nContext)
{
    for (const MESSAGE_ROW& row : MESSAGE_TABLE) {
        if (row.nStatus == nStatus && (row.nContext == nContext || row.nContext == MSGCTX_ANY))
            return row.szText;
    }
    // A status with no row in the table is written in decimal after "error ", with its minus sign
    // when it is negative.
    return "error " + std::to_string(nStatus);
}

std::string CMessages::EngineGeneralText(std::int32_t nStatus)
{
    // Only the status is compared, because every row of this table is for MSGCTX_ANY.
    for (const MESSAGE_ROW& row : ENGINE_GENERAL_TABLE) {
        if (row.nStatus == nStatus)
            return row.szText;
    }
    return std::string();
}

bool CMessages::AddsNothing(std::int32_t nStatus, const std::string& strMessage)
{
    // An empty message carries no information, so it counts as repeating the status.
    if (strMessage.empty())
        return true;
    const std::string strGeneral = EngineGeneralText(nStatus);
    // Equal sizes plus a folded prefix mean the whole text is equal apart from letter case, so
    // "Division By Zero" adds nothing to FERR_DIVIDE_BY_ZERO.
    if (strGeneral.size() == strMessage.size() && StartsWithFolded(strMessage, strGeneral))
        return true;
    // Here the engine's message is tested as a start of the tool's text for any context:
    // "overflow" starts "overflow: the result is too large" and so adds nothing, but "overflow in
    // exp" does add something.
    for (const MESSAGE_ROW& row : MESSAGE_TABLE) {
        if (row.nStatus == nStatus && StartsWithFolded(row.szText, strMessage))
            return true;
    }
    return false;
}
