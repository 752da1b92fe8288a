// One failed call of the engine as the tool tells it: the status, the
// engine's own message, and the place of the error in the text the person
// typed, with the token there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CErrorReport {
public:
    CErrorReport() = default;
    // nStatus came from an operation of kind nContext (MSGCTX_...). strMessage
    // and nPositionUtf16 are what the engine's GetErrorText and
    // GetErrorPosition answered after the call; strGiven is the text the call
    // was given, of which the person typed the part from byte nTypedFrom on
    // (the tool puts "=" before an expression without a target).
    CErrorReport(std::int32_t nStatus, int nContext, std::string strMessage = {}, std::int32_t nPositionUtf16 = 0,
                 std::string_view strGiven = {}, std::size_t nTypedFrom = 0);

    std::int32_t Status() const { return m_nStatus; }
    // 1-based, in characters of the typed text; 0 when the error has no place
    // in it. One past the last character is the end of the text.
    std::int32_t Column() const { return m_nColumn; }
    const std::string& Typed() const { return m_strTyped; }

    // The tool's own text of the status.
    std::string StatusText() const;
    // The engine's message, or the tool's text when the engine has none.
    std::string Message() const;
    // The status text, the column and what the message adds:
    // "syntax error at column 9: unexpected '*'".
    std::string Line() const;
    // The token at the column, read by the formula language's rules: an
    // operator character (or "<>"), a quoted word with both its '&', or a
    // word up to the next character that ends words, without trailing
    // blanks; empty at the end of the text. False when there is no column.
    bool Token(std::string& strToken) const;
    // The typed text and, under it, a caret at the column, each line
    // indented by four spaces and ended; empty when there is no column or
    // the text spans lines.
    std::string Caret() const;

private:
    // The byte offset of the column in the typed text.
    std::size_t ColumnOffset() const;

    std::int32_t m_nStatus = 0;
    int m_nContext = 0;
    std::string m_strMessage;
    std::string m_strTyped;
    std::int32_t m_nColumn = 0;
};
