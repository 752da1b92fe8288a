// Token kinds, number values, names and ranges.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "compiler/TokenClassifier.h"
#include "values/FormulaError.h"

namespace {

// The word of the first catalogue entry for which pick holds.
template <class Pick>
CString FindWord(Pick pick)
{
    // Walks the catalogue by index and returns the name of the first entry that pick accepts. A
    // null entry is skipped rather than passed to pick.
    for (std::uint32_t i = 0; i < g_catalogue.GetCount(); ++i) {
        const CBuiltinEntry* pEntry = g_catalogue.GetAt(i);
        if (pEntry && pick(*pEntry))
            return pEntry->m_strName;
    }
    // An empty word means no entry matched. Both callers check for this with ASSERT_FALSE(empty())
    // and stop the test.
    return CString();
}

// The cast to unsigned char keeps bytes above 0x7F a valid argument to std::isalpha. The word with
// letters that BuiltinWords picks with this has case variants that differ from it, which a
// symbol-only word such as the one for BUILTIN_ADD would not.
bool HasLetter(const CString& strWord)
{
    for (const char ch : strWord) {
        if (std::isalpha(static_cast<unsigned char>(ch)))
            return true;
    }
    return false;
}

// Every token is classified under NAMESET_FIRST. "A1" alone is a name, and only the form
// prefix-row:prefix-row is a range. "A1:A2147483647" is accepted because its last row is the
// largest signed 32-bit value. "Zz9_ .!" shows that digits, '_', spaces, '.' and '!' may follow a
// first letter. "1.2.3" and "." are numbers, with values checked in NumberValues.
TEST(ClassifierTest, TokenKinds)
{
    struct Row {
        const char* szToken;
        int nKind;
    };
    const Row rows[] = {
        {"A1", TOKEN_NAME},
        {"A1:A5", TOKEN_RANGE},
        {"a1:A3", TOKEN_RANGE},
        {"Q01:Q03", TOKEN_RANGE},
        {"AB12:ab15", TOKEN_RANGE},
        {"A1:A2147483647", TOKEN_RANGE},
        {"x.1", TOKEN_NAME},
        {"rate 2", TOKEN_NAME},
        {"Zz9_ .!", TOKEN_NAME},
        {"1.2.3", TOKEN_NUMBER},
        {".", TOKEN_NUMBER},
        {"5.", TOKEN_NUMBER},
        {"007", TOKEN_NUMBER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szToken);
        EXPECT_EQ(CTokenClassifier::ClassifyToken(row.szToken, NAMESET_FIRST), row.nKind);
    }
}

// Read together with TokenKinds, these rows set the range rules. The last row must be above the
// first, and row 0 is refused. The prefixes must match ignoring case: "a1:A3" passes but "A1:B3"
// does not. Both rows must fit in a signed 32-bit integer. A first character that is '_', a digit
// or a non-ASCII byte makes a token of no kind.
TEST(ClassifierTest, TokensOfNoKind)
{
    const char* const tokens[] = {
        "A1:A1",          // first row not below the last
        "A5:A1",
        "A0:A3",          // row 0
        "A1:B3",          // prefixes differ
        "A1:A3:A5",       // second colon
        "A:A3",           // no row on the left
        "A1:A",
        "A1:",
        ":A3",
        "A1 :A3",         // "A1 " ends in a space, so it has no row
        "1:3",
        "A1:A2147483648",  // beyond the signed 32-bit range
        "A2147483648:A2147483649",
        "A1:A99999999999999999999",
        "_x",
        "2x",
        "1e5",
        "x+y",
        "a&b",
        "\xc3\xa9t\xc3\xa9",  // a letter outside A-Z first
    };
    for (const char* szToken : tokens) {
        SCOPED_TRACE(szToken);
        EXPECT_EQ(CTokenClassifier::ClassifyToken(szToken, NAMESET_FIRST), TOKEN_OTHER);
    }
}

// The catalogue is asked first, without regard to case; a word that exists
// only in a name set the engine does not use raises FERR_NOT_AVAILABLE.
TEST(ClassifierTest, BuiltinWords)
{
    // The result of FindById is dereferenced without a check, so the first name set must hold the
    // BUILTIN_ADD symbol.
    const CString strSymbol = g_catalogue.FindById(BUILTIN_ADD, NAMESET_FIRST)->m_strName;
    // The word must belong to the first name set and hold a letter, so the uppercase and mixed
    // spellings built below differ from it.
    const CString strWord = FindWord([](const CBuiltinEntry& entry) {
        return (entry.m_nNameSets & NAMESET_FIRST) && HasLetter(entry.m_strName);
    });
    ASSERT_FALSE(strWord.empty()) << "the first name set has no word with letters";
    CString strUpper = strWord;
    CString strMixed = strWord;
    // strUpper uppercases every byte, while strMixed uppercases only even positions. A word such
    // as "sqrt" becomes "SQRT" and "SqRt".
    for (std::size_t i = 0; i < strWord.size(); ++i) {
        strUpper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(strWord[i])));
        if (i % 2 == 0)
            strMixed[i] = strUpper[i];
    }
    // Each spelling must classify as builtin both under NAMESET_FIRST and under the wider
    // NAMESET_USER mask.
    for (const CString& strToken : {strSymbol, strWord, strUpper, strMixed}) {
        SCOPED_TRACE(strToken);
        EXPECT_EQ(CTokenClassifier::ClassifyToken(strToken, NAMESET_FIRST), TOKEN_BUILTIN);
        EXPECT_EQ(CTokenClassifier::ClassifyToken(strToken, NAMESET_USER), TOKEN_BUILTIN);
    }

    // The entry's name-set bits, masked by NAMESET_USER, must equal NAMESET_SECOND exactly. A
    // first-set lookup that returns null or throws CFormulaError both count as the word being
    // absent there.
    const CString strOther = FindWord([](const CBuiltinEntry& entry) {
        if ((entry.m_nNameSets & NAMESET_USER) != NAMESET_SECOND)
            return false;
        try {
            return g_catalogue.FindByName(entry.m_strName, NAMESET_FIRST) == nullptr;
        } catch (const CFormulaError&) {
            return true;
        }
    });
    ASSERT_FALSE(strOther.empty()) << "no word exists only in the second name set";
    SCOPED_TRACE(strOther);
    // Classifying the word under the first set must throw, so returning normally is recorded as a
    // failure. The catch also checks the code.
    try {
        CTokenClassifier::ClassifyToken(strOther, NAMESET_FIRST);
        ADD_FAILURE() << "no error";
    } catch (const CFormulaError& error) {
        EXPECT_EQ(error.m_nCode, FERR_NOT_AVAILABLE);
    }
    // The same word under its own name set is an ordinary builtin.
    EXPECT_EQ(CTokenClassifier::ClassifyToken(strOther, NAMESET_SECOND), TOKEN_BUILTIN);
}

// A number's value stops at its second '.': "1.2.3" gives 1.2 and "1..2" gives 1. Empty text, "."
// and ".." still count as numbers, with value 0. EXPECT_EQ compares doubles exactly, so "0.1" must
// produce the same double as the literal 0.1. A 401-digit integer must overflow to infinity, and a
// long fraction of zeros must underflow to 0.
TEST(ClassifierTest, NumberValues)
{
    struct Row {
        std::string strToken;
        double dValue;
    };
    const double dInfinity = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"1.2.3", 1.2},
        {"5.", 5},
        {".5", 0.5},
        {".", 0},
        {"..", 0},
        {"", 0},
        {"1..2", 1},
        {"000.25", 0.25},
        {"0.1", 0.1},
        {"2.5", 2.5},
        {"12345678901234567890", 12345678901234567890.0},
        {"0.00000015", 1.5e-7},
        {"1" + std::string(400, '0'), dInfinity},
        {"0." + std::string(400, '0') + "1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strToken);
        EXPECT_TRUE(CTokenClassifier::IsNumber(row.strToken));
        EXPECT_EQ(CTokenClassifier::NumberValue(row.strToken), row.dValue);
    }
    // A number has no exponent, no sign and no surrounding spaces.
    for (const char* szToken : {"1e5", "-1", "+1", "1 ", "x"}) {
        SCOPED_TRACE(szToken);
        EXPECT_FALSE(CTokenClassifier::IsNumber(szToken));
    }
}

// A name starts with an ASCII letter and may hold spaces, '.' and '_' after it. A leading space,
// tab or any operator character (':', '&', '(', '<', '^', ',', '=') makes the text no name.
TEST(ClassifierTest, Names)
{
    struct Row {
        const char* szToken;
        bool bName;
    };
    const Row rows[] = {
        {"A1", true},     {"x.1", true},  {"rate 2", true}, {"z_", true},   {"Q01", true},
        {"_x", false},    {"2x", false},  {"", false},      {" x", false},  {"a:b", false},
        {"a\tb", false},  {"a&b", false}, {"a(", false},    {"a<>b", false}, {"a^2", false},
        {"a,b", false},   {"a=b", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szToken);
        EXPECT_EQ(CTokenClassifier::IsName(row.szToken), row.bName);
    }
}

// A control character (C0, DEL or C1, NUL included) makes a token no name,
// however it is asked; a character beyond ASCII that is none keeps it one.
TEST(ClassifierTest, NamesHoldNoControlCharacter)
{
    using namespace std::string_literals;
    struct Row {
        std::string strToken;
        ETokenKind nKind;
    };
    // The s suffix makes each literal a std::string, so the embedded NUL in the first row stays
    // inside the token instead of ending it.
    const Row rows[] = {
        {"a\0b"s, TOKEN_OTHER},        {"a\x01"s, TOKEN_OTHER},     {"a\x1b[2J"s, TOKEN_OTHER},
        {"a\x7f"s, TOKEN_OTHER},       {"a\xc2\x85z"s, TOKEN_OTHER}, {"a\xc2\x9f"s, TOKEN_OTHER},
        {"a\nb"s, TOKEN_OTHER},        {"a\x01:a3"s, TOKEN_OTHER},   {"a\xc2\xa0" "b"s, TOKEN_NAME},
        {"gr\xc3\xb6\xc3\x9f" "e"s, TOKEN_NAME}, {"a\xe2\x80\xa8"s, TOKEN_NAME},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.strToken));
        EXPECT_EQ(CTokenClassifier::ClassifyLiteral(row.strToken), row.nKind);
        EXPECT_EQ(CTokenClassifier::IsName(row.strToken), row.nKind == TOKEN_NAME);
    }
    CString strPrefix;
    std::int32_t nFirst = 0;
    std::int32_t nLast = 0;
    // A control byte inside the prefix stops ParseRange, even though the rows and prefixes are
    // otherwise well formed.
    EXPECT_FALSE(CTokenClassifier::ParseRange("A\x01" "1:A\x01" "3", strPrefix, nFirst, nLast));
}

// Outputs are preset to "old" and -7, so each check proves ParseRange wrote them. The prefix keeps
// the spelling of the left side ("a1:A3" gives "a"). Leading zeros in a row are read as a number
// ("Q01" gives 1).
TEST(ClassifierTest, ParseRange)
{
    struct Row {
        const char* szToken;
        const char* szPrefix;
        std::int32_t nFirst;
        std::int32_t nLast;
    };
    const Row rows[] = {
        {"A1:A5", "A", 1, 5},
        {"a1:A3", "a", 1, 3},
        {"Q01:Q03", "Q", 1, 3},
        {"AB12:ab15", "AB", 12, 15},
        {"x.1:X.4", "x.", 1, 4},
        {"rate 2:rate 9", "rate ", 2, 9},
        {"A2147483646:A2147483647", "A", 2147483646, 2147483647},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szToken);
        CString strPrefix = "old";
        std::int32_t nFirst = -7;
        std::int32_t nLast = -7;
        EXPECT_TRUE(CTokenClassifier::ParseRange(row.szToken, strPrefix, nFirst, nLast));
        EXPECT_EQ(strPrefix, row.szPrefix);
        EXPECT_EQ(nFirst, row.nFirst);
        EXPECT_EQ(nLast, row.nLast);
    }

    // A refused range leaves the outputs cleared.
    for (const char* szToken : {"A1:A1", "A5:A1", "A0:A3", "A1:B3", "A1:A3:A5", "A:A3", "A1",
                                "A1:A2147483648", "1:3"}) {
        // A refused token must reset all three outputs: the prefix to empty and both rows to 0.
        SCOPED_TRACE(szToken);
        CString strPrefix = "old";
        std::int32_t nFirst = -7;
        std::int32_t nLast = -7;
        EXPECT_FALSE(CTokenClassifier::ParseRange(szToken, strPrefix, nFirst, nLast));
        EXPECT_EQ(strPrefix, "");
        EXPECT_EQ(nFirst, 0);
        EXPECT_EQ(nLast, 0);
    }
}

// The trailing digits become the number and the rest becomes the prefix, but the first character
// never counts ("55" gives "5" and 5). No trailing digit gives 0 with the whole name as the
// prefix. Overflow is judged by value, not digit count: twenty zeros then 1 still give 1. A value
// above 2147483647 gives -1, with the prefix still set.
TEST(ClassifierTest, SplitTrailingNumber)
{
    struct Row {
        const char* szName;
        const char* szPrefix;
        std::int64_t nNumber;
    };
    const Row rows[] = {
        {"A12", "A", 12},
        {"Q01", "Q", 1},
        {"A000000000000000000001", "A", 1},
        {"A", "A", 0},
        {"A0", "A", 0},
        {"x1y2", "x1y", 2},
        {"55", "5", 5},  // the first character never counts
        {"", "", 0},
        {"A2147483647", "A", 2147483647},
        {"A2147483648", "A", -1},
        {"A99999999999999999999", "A", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szName);
        CString strPrefix = "old";
        EXPECT_EQ(CTokenClassifier::SplitTrailingNumber(row.szName, strPrefix), row.nNumber);
        EXPECT_EQ(strPrefix, row.szPrefix);
    }
}

}  // namespace
