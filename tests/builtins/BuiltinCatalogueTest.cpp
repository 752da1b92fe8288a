// The catalogue's lookups under every name-set mask, its filling and
// emptying, and its entries against the table's rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "builtins/BuiltinTable.h"
#include "values/FormulaError.h"

namespace {

constexpr std::int32_t NOT_FOUND = -1;       // the lookup returned null
constexpr std::int32_t NOT_AVAILABLE = -6;   // the lookup threw FERR_NOT_AVAILABLE

// The id FindByName returns, or one of the two outcomes above.
std::int32_t IdByName(const CBuiltinCatalogue& catalogue, const std::string& strWord, std::int32_t nSets)
{
    try {
        const CBuiltinEntry* pEntry = catalogue.FindByName(strWord, nSets);
        return pEntry != nullptr ? pEntry->m_nId : NOT_FOUND;
    } catch (const CFormulaError& error) {
        EXPECT_EQ(error.m_nCode, FERR_NOT_AVAILABLE);
        return NOT_AVAILABLE;
    }
}

// The word of the entry FindById returns, "<null>", or "<6>".
std::string WordById(const CBuiltinCatalogue& catalogue, std::int32_t nId, std::int32_t nSets)
{
    try {
        const CBuiltinEntry* pEntry = catalogue.FindById(nId, nSets);
        return pEntry != nullptr ? pEntry->m_strName : "<null>";
    } catch (const CFormulaError& error) {
        EXPECT_EQ(error.m_nCode, FERR_NOT_AVAILABLE);
        return "<6>";
    }
}

// The word of the entry FindByName returns, "<null>", or "<6>".
std::string WordByName(const CBuiltinCatalogue& catalogue, const std::string& strWord, std::int32_t nSets)
{
    try {
        const CBuiltinEntry* pEntry = catalogue.FindByName(strWord, nSets);
        return pEntry != nullptr ? pEntry->m_strName : "<null>";
    } catch (const CFormulaError& error) {
        EXPECT_EQ(error.m_nCode, FERR_NOT_AVAILABLE);
        return "<6>";
    }
}

TEST(BuiltinCatalogue, FindByName)
{
    struct Case {
        const char* szWord;
        std::int32_t nSets;
        std::int32_t nExpected;
    };
    const Case cases[] = {
        {"+", NAMESET_FIRST, BUILTIN_ADD},
        {"SQRT", NAMESET_FIRST, BUILTIN_SQRT},  // ASCII case folded
        {"Sqrt", NAMESET_SECOND, BUILTIN_SQRT},
        {"-", NAMESET_FIRST, BUILTIN_SUBTRACT},  // never the prefix minus
        {"-", NAMESET_SECOND, BUILTIN_SUBTRACT},
        {"=", NAMESET_FIRST, BUILTIN_ASSIGN},
        {"=", NAMESET_USER, BUILTIN_ASSIGN},
        {"=", NAMESET_CONDITION, BUILTIN_EQUAL},  // a later in-set row wins over an earlier out-of-set one
        {"floor", NAMESET_FIRST, BUILTIN_FLOOR},
        {"floor", NAMESET_SECOND, NOT_AVAILABLE},
        {"floor", NAMESET_USER, BUILTIN_FLOOR},
        {"INT", NAMESET_FIRST, NOT_AVAILABLE},
        {"int", NAMESET_SECOND, BUILTIN_INT},
        {"mean", NAMESET_SECOND, NOT_AVAILABLE},
        {"average", NAMESET_SECOND, BUILTIN_MEAN},
        {"average", NAMESET_FIRST, NOT_AVAILABLE},
        {"<>", NAMESET_CONDITION, BUILTIN_NOT_EQUAL},
        {"<>", NAMESET_USER, NOT_AVAILABLE},
        {"<", NAMESET_FIRST, NOT_AVAILABLE},
        {"if", NAMESET_SECOND, BUILTIN_CONDITIONAL},
        {"if", NAMESET_CONDITION, NOT_AVAILABLE},
        {"x", NAMESET_USER, NOT_FOUND},
        {"sqrt ", NAMESET_USER, NOT_FOUND},
        {"", NAMESET_USER, NOT_FOUND},
        {"nosuchword", 7, NOT_FOUND},
        {"+", 0, NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.szWord + "\" under mask " + std::to_string(c.nSets));
        EXPECT_EQ(IdByName(g_catalogue, c.szWord, c.nSets), c.nExpected);
    }
}

TEST(BuiltinCatalogue, FindById)
{
    struct Case {
        std::int32_t nId;
        std::int32_t nSets;
        const char* szExpected;
    };
    const Case cases[] = {
        {BUILTIN_NEGATE, NAMESET_FIRST, "-"},
        {BUILTIN_NEGATE, NAMESET_SECOND, "-"},
        {BUILTIN_OPEN, NAMESET_SECOND, "("},
        {BUILTIN_MEAN, NAMESET_FIRST, "mean"},
        {BUILTIN_MEAN, NAMESET_SECOND, "average"},  // later in-set row wins
        {BUILTIN_MEAN, NAMESET_USER, "mean"},       // first in-set row in table order
        {BUILTIN_FLOOR, NAMESET_SECOND, "<6>"},
        {BUILTIN_INT, NAMESET_FIRST, "<6>"},
        {BUILTIN_LESS, NAMESET_CONDITION, "<"},
        {BUILTIN_LESS, NAMESET_FIRST, "<6>"},
        {BUILTIN_LESS, NAMESET_SECOND, "<6>"},
        {BUILTIN_EQUAL, NAMESET_CONDITION, "="},
        {BUILTIN_CONDITIONAL, NAMESET_FIRST, "if"},
        {BUILTIN_ADD, NAMESET_CONDITION, "<6>"},
        {8, NAMESET_USER, "<null>"},
        {BUILTIN_COPY, 7, "<null>"},
        {BUILTIN_COPY_ARRAY, 7, "<null>"},
        {-1, 7, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.nId) + " under mask " + std::to_string(c.nSets));
        EXPECT_EQ(WordById(g_catalogue, c.nId, c.nSets), c.szExpected);
    }
}

// The lookups that throw nothing say which sets have a word found only
// outside the requested ones: the compiler names them in its messages.
TEST(BuiltinCatalogue, LookUpsAnswerFoundOtherSetsOrNotFound)
{
    struct Case {
        const char* szWord;  // by name, or by id when null
        std::int32_t nId;
        std::int32_t nSets;
        ELookupOutcome nOutcome;
        std::int32_t nFoundId;     // for LOOKUP_FOUND
        std::int32_t nOtherSets;   // for LOOKUP_OTHER_SETS
    };
    const Case cases[] = {
        {"sqrt", 0, NAMESET_FIRST, LOOKUP_FOUND, BUILTIN_SQRT, 0},
        {"average", 0, NAMESET_FIRST, LOOKUP_OTHER_SETS, 0, NAMESET_SECOND},
        {"MEAN", 0, NAMESET_SECOND, LOOKUP_OTHER_SETS, 0, NAMESET_FIRST},
        {">", 0, NAMESET_USER, LOOKUP_OTHER_SETS, 0, NAMESET_CONDITION},
        {"=", 0, NAMESET_CONDITION, LOOKUP_FOUND, BUILTIN_EQUAL, 0},
        {"x", 0, NAMESET_USER, LOOKUP_NOT_FOUND, 0, 0},
        {nullptr, BUILTIN_INT, NAMESET_FIRST, LOOKUP_OTHER_SETS, 0, NAMESET_SECOND},
        {nullptr, BUILTIN_ADD, NAMESET_CONDITION, LOOKUP_OTHER_SETS, 0, NAMESET_USER},
        {nullptr, BUILTIN_MEAN, NAMESET_SECOND, LOOKUP_FOUND, BUILTIN_MEAN, 0},
        {nullptr, 8, NAMESET_USER, LOOKUP_NOT_FOUND, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.szWord ? std::string(c.szWord) : "id " + std::to_string(c.nId)) + " under mask " +
                     std::to_string(c.nSets));
        const BUILTIN_LOOKUP lookup =
            c.szWord ? g_catalogue.LookUpName(c.szWord, c.nSets) : g_catalogue.LookUpId(c.nId, c.nSets);
        EXPECT_EQ(lookup.nOutcome, c.nOutcome);
        EXPECT_EQ(lookup.pEntry ? lookup.pEntry->m_nId : 0, c.nFoundId);
        EXPECT_EQ(lookup.nOtherSets, c.nOtherSets);
    }
}

TEST(BuiltinCatalogue, SkipsHoles)
{
    CBuiltinCatalogue catalogue;
    catalogue.Add(nullptr);
    catalogue.Add(std::make_unique<CBuiltinEntry>(1, "plus", 2, 10, 0, "", NAMESET_SECOND, SYNTAX_INFIX));
    catalogue.Add(nullptr);
    catalogue.Add(std::make_unique<CBuiltinEntry>(1, "add", 2, 10, 0, "", NAMESET_FIRST, SYNTAX_INFIX));
    EXPECT_EQ(catalogue.GetCount(), 4u);
    EXPECT_EQ(WordById(catalogue, 1, NAMESET_FIRST), "add");
    EXPECT_EQ(WordById(catalogue, 1, NAMESET_SECOND), "plus");
    EXPECT_EQ(IdByName(catalogue, "PLUS", NAMESET_FIRST), NOT_AVAILABLE);
    EXPECT_EQ(IdByName(catalogue, "minus", NAMESET_USER), NOT_FOUND);
}

// The filled catalogue answers through its index; a catalogue made from the
// same rows and never indexed scans them. Both must give the same answer for
// every word, in any case, every id, and a few keys that no row has.
TEST(BuiltinCatalogue, TheIndexAnswersAsTheScan)
{
    CBuiltinCatalogue scanned;
    std::vector<std::string> words = {"", "x", "sqrt ", "sqrtx", "averages", "nosuchword", "<>=", "(("};
    std::vector<std::int32_t> ids = {BUILTIN_COPY, 8, 25, BUILTIN_COPY_ARRAY, -1, 1035, 99999};
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        scanned.Add(std::make_unique<CBuiltinEntry>(row.nId, row.szName, row.nOperands, row.nPrecedence,
                                                    row.bInvertible, row.szInverse, row.nNameSets,
                                                    row.nSyntaxClass));
        words.push_back(row.szName);
        std::string strUpper = row.szName;
        for (char& c : strUpper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        words.push_back(strUpper);
        ids.push_back(row.nId);
    }
    auto describe = [](const BUILTIN_LOOKUP& lookup) {
        return std::to_string(lookup.nOutcome) + "/" + std::to_string(lookup.nOtherSets) + "/" +
               (lookup.pEntry ? std::to_string(lookup.pEntry->m_nId) + " " + lookup.pEntry->m_strName : "-");
    };
    for (std::int32_t nSets = 0; nSets <= 7; ++nSets) {
        for (const std::string& strWord : words) {
            SCOPED_TRACE("\"" + strWord + "\" under mask " + std::to_string(nSets));
            EXPECT_EQ(describe(g_catalogue.LookUpName(strWord, nSets)), describe(scanned.LookUpName(strWord, nSets)));
        }
        for (const std::int32_t nId : ids) {
            SCOPED_TRACE("id " + std::to_string(nId) + " under mask " + std::to_string(nSets));
            EXPECT_EQ(describe(g_catalogue.LookUpId(nId, nSets)), describe(scanned.LookUpId(nId, nSets)));
        }
    }
}

// An index over entries of any words: holes, one word in two spellings, words
// longer than the index packs, and a change after the index was built.
TEST(BuiltinCatalogue, IndexesAnyEntries)
{
    CBuiltinCatalogue catalogue;
    catalogue.Add(nullptr);
    catalogue.Add(std::make_unique<CBuiltinEntry>(1, "Plus", 2, 10, 0, "", NAMESET_SECOND, SYNTAX_INFIX));
    catalogue.Add(std::make_unique<CBuiltinEntry>(2, "PLUS", 2, 10, 0, "", NAMESET_FIRST, SYNTAX_INFIX));
    catalogue.Add(std::make_unique<CBuiltinEntry>(3, "eightchr", 1, 40, 0, "", NAMESET_FIRST, SYNTAX_FUNCTION));
    catalogue.Add(std::make_unique<CBuiltinEntry>(4, "a longer word", 1, 40, 0, "", NAMESET_SECOND, SYNTAX_FUNCTION));
    catalogue.Add(std::make_unique<CBuiltinEntry>(5, "a longer wore", 1, 40, 0, "", NAMESET_FIRST, SYNTAX_FUNCTION));
    catalogue.Add(std::make_unique<CBuiltinEntry>(1, "again", 1, 40, 0, "", NAMESET_FIRST, SYNTAX_FUNCTION));
    catalogue.Add(nullptr);
    catalogue.BuildIndex();

    struct Case {
        const char* szWord;  // by name, or by id when null
        std::int32_t nId;
        std::int32_t nSets;
        const char* szExpected;  // the word of the entry found, "<null>" or "<6>"
    };
    const Case cases[] = {
        {"plus", 0, NAMESET_FIRST, "PLUS"},
        {"pLuS", 0, NAMESET_SECOND, "Plus"},
        {"plus", 0, NAMESET_CONDITION, "<6>"},
        {"EIGHTCHR", 0, NAMESET_FIRST, "eightchr"},
        {"eightch", 0, NAMESET_FIRST, "<null>"},
        {"eightchrs", 0, NAMESET_FIRST, "<null>"},
        {"A LONGER WORD", 0, NAMESET_SECOND, "a longer word"},
        {"a longer word", 0, NAMESET_FIRST, "<6>"},
        {"a longer wore", 0, NAMESET_FIRST, "a longer wore"},
        {"a longer worf", 0, NAMESET_USER, "<null>"},
        {"a longer word and more", 0, NAMESET_USER, "<null>"},
        {nullptr, 1, NAMESET_SECOND, "Plus"},
        {nullptr, 1, NAMESET_FIRST, "again"},
        {nullptr, 4, NAMESET_FIRST, "<6>"},
        {nullptr, 6, NAMESET_USER, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.szWord ? std::string(c.szWord) : "id " + std::to_string(c.nId)) + " under mask " +
                     std::to_string(c.nSets));
        EXPECT_EQ(c.szWord ? WordByName(catalogue, c.szWord, c.nSets) : WordById(catalogue, c.nId, c.nSets),
                  c.szExpected);
    }

    // A change drops the index: what is added is found, what is removed is not.
    catalogue.Add(std::make_unique<CBuiltinEntry>(6, "minus", 2, 10, 0, "", NAMESET_FIRST, SYNTAX_INFIX));
    EXPECT_EQ(WordByName(catalogue, "MINUS", NAMESET_FIRST), "minus");
    catalogue.BuildIndex();
    EXPECT_EQ(WordById(catalogue, 6, NAMESET_FIRST), "minus");
    catalogue.RemoveAll();
    EXPECT_EQ(WordByName(catalogue, "plus", NAMESET_FIRST), "<null>");
    EXPECT_EQ(WordById(catalogue, 1, NAMESET_FIRST), "<null>");
}

// The catalogue holds the table's rows in table order, each entry a copy of
// its row. What the rows must be for the compiler and the solver is checked
// on the table itself, while compiling (BuiltinTable.h).
TEST(BuiltinCatalogue, EntriesCopyTheirRows)
{
    ASSERT_EQ(g_catalogue.GetCount(), BUILTIN_ROW_COUNT);
    for (std::uint32_t i = 0; i < BUILTIN_ROW_COUNT; ++i) {
        const BUILTIN_ROW& row = BUILTIN_TABLE[i];
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + row.szName);
        const CBuiltinEntry* pEntry = g_catalogue.GetAt(i);
        ASSERT_NE(pEntry, nullptr);
        EXPECT_EQ(pEntry->m_nId, row.nId);
        EXPECT_EQ(pEntry->m_strName, row.szName);
        EXPECT_EQ(pEntry->m_nOperands, row.nOperands);
        EXPECT_EQ(pEntry->m_nPrecedence, row.nPrecedence);
        EXPECT_EQ(pEntry->m_bInvertible, row.bInvertible);
        EXPECT_EQ(pEntry->m_strInverse, row.szInverse);
        EXPECT_EQ(pEntry->m_nNameSets, row.nNameSets);
        EXPECT_EQ(pEntry->m_nSyntaxClass, row.nSyntaxClass);
    }
}

// Emptying leaves every lookup without a result; refilling restores the 52
// rows, and a second fill adds nothing.
TEST(BuiltinCatalogue, EmptyAndRefill)
{
    ASSERT_EQ(g_catalogue.GetCount(), 52u);
    EmptyCatalogue();
    EXPECT_EQ(g_catalogue.GetCount(), 0u);
    EXPECT_EQ(IdByName(g_catalogue, "+", NAMESET_USER), NOT_FOUND);
    EXPECT_EQ(IdByName(g_catalogue, "floor", NAMESET_SECOND), NOT_FOUND);
    EXPECT_EQ(WordById(g_catalogue, BUILTIN_EQUAL, NAMESET_FIRST), "<null>");

    FillCatalogue();
    FillCatalogue();
    EXPECT_EQ(g_catalogue.GetCount(), 52u);
    EXPECT_EQ(IdByName(g_catalogue, "+", NAMESET_USER), BUILTIN_ADD);
    EXPECT_EQ(IdByName(g_catalogue, "floor", NAMESET_SECOND), NOT_AVAILABLE);
}

}  // namespace
