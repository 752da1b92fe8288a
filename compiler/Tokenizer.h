// Cuts a statement text into tokens, one per call. Knows nothing of the
// catalogue, of variables or of the language's token kinds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiler/Token.h"
#include "values/Text.h"

// Each of these ends the token before it and stands alone as a token.
inline constexpr std::string_view TOKEN_DELIMITERS = "+-*/=()<>^,&\t";
// A token equal to this opens a quoted token, which ends at the next '&'.
inline constexpr std::string_view TOKEN_QUOTE_MARKER = "&";

// What the tokenizer needs to know of a byte: whether it is white space
// (the C locale's space class, decided byte by byte rather than through the
// process locale), and whether it ends the token before it. The tab is both.
enum ETokenByte : std::uint8_t {
    TOKEN_BYTE_WHITE = 1,
    TOKEN_BYTE_DELIMITER = 2,
};

inline constexpr std::array<std::uint8_t, 256> TOKEN_BYTE_CLASSES = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : std::string_view(" \t\n\v\f\r"))
        classes[static_cast<unsigned char>(c)] |= TOKEN_BYTE_WHITE;
    for (const char c : TOKEN_DELIMITERS)
        classes[static_cast<unsigned char>(c)] |= TOKEN_BYTE_DELIMITER;
    return classes;
}();

class CTokenizer {
public:
    // The next token at or after nPosition, which moves past it; a LEX_END
    // token at the end of the text. Throws FERR_SYNTAX, with its place, for
    // a quoted token without its closing '&'. Inline: the compiler reads
    // every token of every formula through it, and only a quoted token takes
    // the call that reads it.
    static CToken Next(std::string_view strText, std::size_t& nPosition)
    {
        const char* const pText = strText.data();
        const std::size_t nEnd = strText.size();
        std::size_t nAt = nPosition;
        while (nAt < nEnd && (ClassOf(pText[nAt]) & TOKEN_BYTE_WHITE) != 0)
            ++nAt;
        if (nAt >= nEnd) {
            nPosition = nAt;
            return CToken{LEX_END, {}, nEnd + 1};
        }
        // A delimiter stands alone; any other run ends before the next
        // delimiter, without the white space at its end (it starts with none).
        const std::size_t nStart = nAt;
        if ((ClassOf(pText[nStart]) & TOKEN_BYTE_DELIMITER) != 0) {
            if (pText[nStart] == TOKEN_QUOTE_MARKER.front())
                return NextQuoted(strText, nStart, nPosition);
            nPosition = nStart + 1;
            return CToken{LEX_DELIMITER, std::string_view(pText + nStart, 1), nStart + 1};
        }
        ++nAt;
        while (nAt < nEnd && (ClassOf(pText[nAt]) & TOKEN_BYTE_DELIMITER) == 0)
            ++nAt;
        nPosition = nAt;
        while ((ClassOf(pText[nAt - 1]) & TOKEN_BYTE_WHITE) != 0)
            --nAt;
        return CToken{LEX_WORD, std::string_view(pText + nStart, nAt - nStart), nStart + 1};
    }
    // Next's text alone, as a copy; the empty token at the end of the text.
    static CString NextToken(std::string_view strText, std::size_t& nPosition);
    // Next's text alone, as a view into strText.
    static std::string_view ReadToken(std::string_view strText, std::size_t& nPosition);
    // Throws FERR_SYNTAX, naming the parenthesis, unless the parentheses of
    // the whole text balance.
    static void CheckParentheses(std::string_view strText);

private:
    static std::uint8_t ClassOf(char c) { return TOKEN_BYTE_CLASSES[static_cast<unsigned char>(c)]; }
    // Next for the quote marker at nMarker.
    static CToken NextQuoted(std::string_view strText, std::size_t nMarker, std::size_t& nPosition);
};
