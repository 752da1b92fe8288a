// Gives each token its kind: a word of the catalogue, a number, a variable
// name, a cell range, or nothing the language knows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Utf16.h"
#include "values/Text.h"

enum ETokenKind : std::int32_t {
    TOKEN_OTHER = 0,    // none of the kinds below
    TOKEN_NAME = 2,     // a variable name
    TOKEN_NUMBER = 3,   // a numeric literal
    TOKEN_BUILTIN = 4,  // a word of the catalogue
    TOKEN_RANGE = 5,    // a range of cells
};

// No character of these may appear in a name; nor may a control character
// (HasControlCharacter), which could be neither typed nor shown.
inline constexpr std::string_view NAME_DELIMITERS = "+-*/=()<>^,&\t:";

class CTokenClassifier {
public:
    // Asks the catalogue first (under nNameSets; its FERR_NOT_AVAILABLE passes
    // through), then tries number, name and range in this order.
    static ETokenKind ClassifyToken(std::string_view strToken, std::int32_t nNameSets);
    // ClassifyToken for a token the catalogue does not know: number, name,
    // range or none of them. IsNumber and IsName in one pass, inline: a
    // number has only number bytes (the empty text too), a name no byte that
    // names forbid; only a token that is neither takes a call.
    static ETokenKind ClassifyLiteral(std::string_view strToken)
    {
        std::uint8_t nEvery = LITERAL_NUMBER;
        std::uint8_t nSome = 0;
        for (const char ch : strToken) {
            const std::uint8_t nByte = LITERAL_BYTES[static_cast<unsigned char>(ch)];
            nEvery &= nByte;
            nSome |= nByte;
        }
        if (nEvery != 0)
            return TOKEN_NUMBER;
        // A name beyond ASCII is read once more for the two-byte controls.
        if ((nSome & LITERAL_NOT_IN_NAME) == 0 && IsLetter(strToken.front()) &&
            ((nSome & LITERAL_NOT_ASCII) == 0 || !HasControlCharacter(strToken)))
            return TOKEN_NAME;
        return ClassifyRange(strToken);
    }
    // Digits and points only (the empty text too).
    static bool IsNumber(std::string_view strToken);
    // The value of a number token: its longest leading decimal number.
    static double NumberValue(std::string_view strToken);
    // A letter first, and no character of NAME_DELIMITERS and no control character.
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

private:
    // What ClassifyLiteral reads of each byte.
    enum ELiteralByte : std::uint8_t {
        LITERAL_NUMBER = 1,       // a digit or a point
        LITERAL_NOT_IN_NAME = 2,  // one of NAME_DELIMITERS, or a one-byte control character
        LITERAL_NOT_ASCII = 4,    // a byte of a character beyond ASCII
    };
    static constexpr std::array<std::uint8_t, 256> LITERAL_BYTES = [] {
        std::array<std::uint8_t, 256> bytes{};
        for (char c = '0'; c <= '9'; ++c)
            bytes[static_cast<unsigned char>(c)] = LITERAL_NUMBER;
        bytes[static_cast<unsigned char>('.')] = LITERAL_NUMBER;
        for (const char c : NAME_DELIMITERS)
            bytes[static_cast<unsigned char>(c)] |= LITERAL_NOT_IN_NAME;
        for (std::size_t c = 0; c < 0x20; ++c)
            bytes[c] |= LITERAL_NOT_IN_NAME;
        bytes[0x7F] |= LITERAL_NOT_IN_NAME;
        for (std::size_t c = 0x80; c < bytes.size(); ++c)
            bytes[c] |= LITERAL_NOT_ASCII;
        return bytes;
    }();

    static bool IsLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
    // ClassifyLiteral of a token that is no number and no name: a range or nothing.
    static ETokenKind ClassifyRange(std::string_view strToken);
};
