// A value a person gives a variable, on the command line or at a prompt:
// a number, or a formula text that the engine splices in for the variable.
//
//   3   -2.5   1e-3      a double (VT_R8)
//   7:i4   7:i2   7:r8   a 32-bit integer, a 16-bit integer, a double
//   anything else        a formula, as "q = c + 1" or a bare "c + 1"
//
// With integers preferred (--int), a whole number without a type suffix is a
// 32-bit integer when it fits.
#pragma once

#include <string>
#include <string_view>

#include "platform/AutoVariant.h"

class CInputValue {
public:
    CInputValue(std::string_view strText, bool bPreferIntegers);

    // False when the text is empty, or a number with a bad type suffix or a
    // value its type cannot hold; Problem() then says why.
    bool IsValid() const { return m_strProblem.empty(); }
    const std::string& Problem() const { return m_strProblem; }
    bool IsFormula() const { return m_bFormula; }
    // The number, or the formula text as a VT_BSTR.
    const VARIANT& Value() const { return m_value.Get(); }
    // The text as given, without surrounding blanks.
    const std::string& Text() const { return m_strText; }

    // True when dValue is a whole number a 32-bit integer holds: what --int
    // turns into one.
    static bool IsWholeInt32(double dValue);

private:
    std::string m_strText;
    CAutoVariant m_value;
    bool m_bFormula = false;
    std::string m_strProblem;
};
