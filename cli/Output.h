// Everything the tool tells a person or a script. As text, results go to
// standard output and messages to standard error, prefixed "formula: "; an
// error with a place in the formula shows the formula with a caret under it
// when standard error is a terminal. With --json every result, missing input
// and error is one JSON object on a line of standard output instead, so a
// script reads one stream; warnings and prompts stay text on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/ErrorReport.h"
#include "platform/Platform.h"

// How a double is written: for a person to read, or for a program to read
// back exactly.
enum DOUBLE_FORM {
    DOUBLE_DISPLAY,  // 15 significant digits, no "-0"
    DOUBLE_EXACT,    // the shortest text that reads back as the same double
};

// One catalogue entry as --builtins lists it.
struct BUILTIN_LINE {
    std::int32_t nId;
    std::string strWord;
    std::int32_t nSyntaxClass;
    bool bInvertible;
};

class COutput {
public:
    // bCaret: standard error is a terminal, where a caret can point into the
    // formula.
    explicit COutput(bool bJson, bool bCaret = false) : m_bJson(bJson), m_bCaret(bCaret) {}

    // "target = value", or the value alone for an expression without a target.
    void Result(const std::string& strTarget, const VARIANT& value) const;
    // The rearranged formula that solving for strVariable gave.
    void Solved(const std::string& strVariable, const std::string& strFormula) const;
    // The value of one builtin applied directly.
    void CallResult(const std::string& strWord, std::int32_t nId, const VARIANT& value) const;
    void Builtins(const std::vector<BUILTIN_LINE>& lines) const;
    // A variable of a session and its value, with a note in parentheses
    // when strNote is not empty: "x = 2".
    void Variable(const std::string& strName, const VARIANT& value, const std::string& strNote) const;
    // A variable that stands for a formula: "b = c + 1 (formula)".
    void Formula(const std::string& strName, const std::string& strText) const;
    // A variable that has no value and cannot be asked for; strHint tells how
    // to give it.
    void Missing(const std::string& strName, const std::string& strHint) const;
    // An error; nStatus is the engine's status, or negative when there is none.
    void Error(const std::string& strMessage, std::int32_t nStatus = -1) const;
    // An error of the engine, after strPrefix (which says what the failing
    // text was for). As JSON: "error" (the prefix and the tool's text of the
    // status), "status", "message" (the engine's), "position" (the column)
    // and "token", the last two null when the error has no place.
    void Error(const CErrorReport& report, const std::string& strPrefix = std::string()) const;
    void Warning(const std::string& strMessage) const;
    // Information for the person, on standard error after "formula: ".
    void Note(const std::string& strMessage) const;
    // A question on standard error, shown at once.
    void Prompt(const std::string& strText) const;
    // Plain text for a person (help, confirmations), as it is.
    void Text(const std::string& strText) const;

    // True once something could not be written to standard output: what the
    // person asked for did not reach them. WriteProblem() says why.
    bool WriteFailed() const { return m_nWriteError != 0; }
    std::string WriteProblem() const;

    // A value as a person reads it: doubles in nForm (15 significant digits
    // unless asked otherwise), an array as a list.
    static std::string FormatValue(const VARIANT& value, DOUBLE_FORM nForm = DOUBLE_DISPLAY);
    // A value as JSON: numbers (doubles exact), strings, true/false, null,
    // arrays; a number that is not finite becomes the string "inf", "-inf"
    // or "nan".
    static std::string FormatJson(const VARIANT& value);
    // strText as a JSON string literal, quotes included.
    static std::string JsonString(const std::string& strText);

private:
    // Writes strText to pStream and flushes it; a failure on standard output
    // is remembered.
    void Write(std::FILE* pStream, const std::string& strText) const;
    void WriteLine(std::FILE* pStream, const std::string& strLine) const { Write(pStream, strLine + '\n'); }

    bool m_bJson;
    bool m_bCaret;
    mutable int m_nWriteError = 0;  // errno of the first failed write to standard output
};
