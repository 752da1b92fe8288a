// Gives each token its kind: a word of the catalogue, a number, a variable
// name, a cell range, or nothing the language knows.
#pragma once

#include <cstdint>
#include <string_view>

#include "values/Text.h"

enum ETokenKind : std::int32_t {
    TOKEN_OTHER = 0,    // none of the kinds below
    TOKEN_NAME = 2,     // a variable name
    TOKEN_NUMBER = 3,   // a numeric literal
    TOKEN_BUILTIN = 4,  // a word of the catalogue
    TOKEN_RANGE = 5,    // a range of cells
};

// No character of these may appear in a name.
inline constexpr std::string_view NAME_DELIMITERS = "+-*/=()<>^,&\t:";

class CTokenClassifier {
public:
    // Asks the catalogue first (under nNameSets; its FERR_NOT_AVAILABLE passes
    // through), then tries number, name and range in this order.
    static ETokenKind ClassifyToken(std::string_view strToken, std::int32_t nNameSets);
    // ClassifyToken for a token the catalogue does not know: number, name,
    // range or none of them.
    static ETokenKind ClassifyLiteral(std::string_view strToken);
    // Digits and points only (the empty text too).
    static bool IsNumber(std::string_view strToken);
    // The value of a number token: its longest leading decimal number.
    static double NumberValue(std::string_view strToken);
    // A letter first, and no character of NAME_DELIMITERS.
    static bool IsName(std::string_view strToken);
    // True, with the outputs filled, when the token is a valid range; false
    // with an empty prefix and rows 0 otherwise. Rows beyond the signed 32-bit
    // range make the token no range.
    static bool ParseRange(std::string_view strToken, CString& strPrefix, std::int32_t& nFirst,
                           std::int32_t& nLast);
    // The name without its trailing digits (never counting the first
    // character) and the number they spell, 0 when there are none; -1 when
    // the digits spell a number beyond the signed 32-bit range.
    static std::int64_t SplitTrailingNumber(std::string_view strName, CString& strPrefix);
};
