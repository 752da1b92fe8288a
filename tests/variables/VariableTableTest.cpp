// CVariableTable: case-insensitive Find through the index, checked against the
// plain linear scan it must agree with; DetachFirst, RemoveAll and ownership
// (leaks and double frees show up under the sanitizers).
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "values/Text.h"
#include "variables/VariableTable.h"

namespace {

CVariableEntry* AddEntry(CVariableTable& table, const std::string& strName)
{
    auto pEntry = std::make_unique<CVariableEntry>(strName);
    CVariableEntry* const pRaw = pEntry.get();
    table.Add(std::move(pEntry));
    return pRaw;
}

// The answer Find must give: the first entry in insertion order whose name
// matches without regard to ASCII case.
CVariableEntry* LinearFind(const CVariableTable& table, std::string_view strName)
{
    for (std::uint32_t i = 0; i < table.GetCount(); ++i) {
        CVariableEntry* const pEntry = table.GetAt(i);
        if (pEntry != nullptr && SameText(pEntry->GetName(), strName))
            return pEntry;
    }
    return nullptr;
}

std::string NameOf(const CVariableEntry* pEntry)
{
    return pEntry == nullptr ? "(null)" : std::string(pEntry->GetName());
}

TEST(VariableTableTest, FindOnEmptyTableIsNull)
{
    CVariableTable table;
    EXPECT_EQ(table.Find("x"), nullptr);
    EXPECT_EQ(table.Find(""), nullptr);
    EXPECT_EQ(table.GetCount(), 0u);
}

TEST(VariableTableTest, NewEntryHasNoValue)
{
    CVariableTable table;
    CVariableEntry* const pEntry = AddEntry(table, "Rate");
    EXPECT_EQ(pEntry->GetName(), "Rate");
    EXPECT_EQ(pEntry->m_bHasValue, 0);
    EXPECT_EQ(pEntry->m_value.GetType(), VT_EMPTY);
}

struct CFindCase {
    const char* pszQuery;
    int nExpected;  // index of the entry found, -1 for none
};

TEST(VariableTableTest, FindIgnoresTheCaseOfAsciiLettersOnly)
{
    const char* const names[] = {"Rate", "A1", "total cost", "\xc3\xa9t\xc3\xa9", "x_1", ""};
    CVariableTable table;
    for (const char* pszName : names)
        AddEntry(table, pszName);

    const CFindCase cases[] = {
        {"Rate", 0},       {"RATE", 0},       {"rate", 0},        {"rAtE", 0},
        {"Rat", -1},       {"Rates", -1},     {" Rate", -1},      {"a1", 1},
        {"A1", 1},         {"A01", -1},       {"TOTAL COST", 2},  {"total  cost", -1},
        {"\xc3\xa9t\xc3\xa9", 3}, {"\xc3\x89T\xc3\x89", -1}, {"\xc3\xa9T\xc3\xa9", 3},
        {"X_1", 4},        {"x-1", -1},       {"", 5},
    };
    for (const CFindCase& c : cases) {
        SCOPED_TRACE(c.pszQuery);
        CVariableEntry* const pExpected =
            c.nExpected < 0 ? nullptr : table.GetAt(static_cast<std::uint32_t>(c.nExpected));
        CVariableEntry* const pFound = table.Find(c.pszQuery);
        EXPECT_EQ(pFound, pExpected) << "found " << NameOf(pFound);
    }
    EXPECT_EQ(table.Find("RATE")->GetName(), "Rate") << "the name stays as first met";
}

TEST(VariableTableTest, DetachFirstKeepsTheOrderOfTheRest)
{
    CVariableTable table;
    CVariableEntry* const pFirst = AddEntry(table, "a");
    CVariableEntry* const pSecond = AddEntry(table, "b");
    CVariableEntry* const pThird = AddEntry(table, "c");

    std::unique_ptr<CVariableEntry> pDetached = table.DetachFirst();
    EXPECT_EQ(pDetached.get(), pFirst);
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.GetAt(0), pSecond);
    EXPECT_EQ(table.GetAt(1), pThird);
    EXPECT_EQ(table.GetAt(2), nullptr);
    EXPECT_EQ(table.Find("A"), nullptr);
    EXPECT_EQ(table.Find("B"), pSecond);
    EXPECT_EQ(table.Find("c"), pThird);

    // The detached entry can move into another table and be found there.
    CVariableTable other;
    other.Add(std::move(pDetached));
    EXPECT_EQ(other.Find("A"), pFirst);

    table.DetachFirst();
    table.DetachFirst();
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_EQ(table.DetachFirst(), nullptr);
    EXPECT_EQ(table.Find("c"), nullptr);
}

TEST(VariableTableTest, DuplicateNamesFindTheFirstStillPresent)
{
    CVariableTable table;
    CVariableEntry* const pLowerA = AddEntry(table, "a");
    CVariableEntry* const pUpperB = AddEntry(table, "B");
    CVariableEntry* const pUpperA = AddEntry(table, "A");
    CVariableEntry* const pLowerB = AddEntry(table, "b");
    EXPECT_EQ(table.GetCount(), 4u);
    EXPECT_EQ(table.Find("A"), pLowerA);
    EXPECT_EQ(table.Find("b"), pUpperB);

    table.DetachFirst();
    EXPECT_EQ(table.Find("a"), pUpperA) << "found " << NameOf(table.Find("a"));
    EXPECT_EQ(table.Find("b"), pUpperB);

    table.DetachFirst();
    EXPECT_EQ(table.Find("a"), pUpperA);
    EXPECT_EQ(table.Find("B"), pLowerB) << "found " << NameOf(table.Find("B"));

    table.DetachFirst();
    EXPECT_EQ(table.Find("a"), nullptr);
    EXPECT_EQ(table.Find("b"), pLowerB);

    table.DetachFirst();
    EXPECT_EQ(table.Find("b"), nullptr);
    EXPECT_EQ(table.GetCount(), 0u);
}

TEST(VariableTableTest, RemoveAllEmptiesTheTableAndItsIndex)
{
    CVariableTable table;
    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0u);

    for (const char* pszName : {"x", "y", "X"})
        AddEntry(table, pszName);
    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_EQ(table.GetAt(0), nullptr);
    EXPECT_EQ(table.Find("x"), nullptr);
    EXPECT_EQ(table.Find("y"), nullptr);

    CVariableEntry* const pAgain = AddEntry(table, "X");
    EXPECT_EQ(table.Find("x"), pAgain);
    EXPECT_EQ(table.GetCount(), 1u);
}

TEST(VariableTableTest, NullSlotsAreSkipped)
{
    CVariableTable table;
    table.Add(nullptr);
    CVariableEntry* const pEntry = AddEntry(table, "a");
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.GetAt(0), nullptr);
    EXPECT_EQ(table.Find("A"), pEntry);

    EXPECT_EQ(table.DetachFirst(), nullptr);
    EXPECT_EQ(table.GetCount(), 1u);
    EXPECT_EQ(table.Find("a"), pEntry);
}

// Values that own memory, dropped through every way the table lets go of an
// entry; the sanitizers report a leak or a double free.
TEST(VariableTableTest, EntriesAndTheirValuesAreReleasedOnce)
{
    auto fill = [](CVariableTable& table) {
        for (const char* pszName : {"s", "t", "u"}) {
            CVariableEntry* const pEntry = AddEntry(table, pszName);
            VARIANT var;
            var.vt = VT_BSTR;
            var.bstrVal = AllocBstr(pszName);
            pEntry->m_value.Attach(var);
            pEntry->m_bHasValue = 1;
        }
    };
    {
        CVariableTable table;
        fill(table);
        std::unique_ptr<CVariableEntry> pDetached = table.DetachFirst();
        EXPECT_EQ(BstrToText(pDetached->m_value.GetString()), "s");
        table.RemoveAll();
        fill(table);
        EXPECT_EQ(table.GetCount(), 3u);
    }
    CVariableTable table;
    fill(table);
    EXPECT_EQ(BstrToText(table.Find("U")->m_value.GetString()), "u");
}

// Random adds (with names that collide in case), detaches and clears; after
// every step Find must agree with the linear scan for every name.
TEST(VariableTableTest, FindAgreesWithALinearScan)
{
    const char* const pool[] = {"a", "A", "b", "B", "rate", "RATE", "Rate", "x1", "X1", "x 1"};
    const char* const queries[] = {"a", "B", "RaTe", "x1", "x 1", "x_1", "none"};
    std::minstd_rand random(20240611);
    CVariableTable table;
    for (int nStep = 0; nStep < 3000; ++nStep) {
        const auto nDraw = static_cast<unsigned>(random() % 100);
        std::string strStep;
        if (nDraw < 60) {
            const char* const pszName = pool[random() % std::size(pool)];
            AddEntry(table, pszName);
            strStep = std::string("Add ") + pszName;
        } else if (nDraw < 97) {
            table.DetachFirst();
            strStep = "DetachFirst";
        } else {
            table.RemoveAll();
            strStep = "RemoveAll";
        }
        for (const char* pszQuery : queries) {
            CVariableEntry* const pExpected = LinearFind(table, pszQuery);
            CVariableEntry* const pFound = table.Find(pszQuery);
            ASSERT_EQ(pFound, pExpected) << "step " << nStep << " (" << strStep << "), Find "
                                         << pszQuery << " gave " << NameOf(pFound)
                                         << ", the scan " << NameOf(pExpected);
        }
    }
}

// The names of a range's cells, in the order FindOrAddCells gave their entries.
std::string CellNames(const std::vector<CVariableEntry*>& cells)
{
    std::string strNames;
    for (const CVariableEntry* pEntry : cells)
        strNames += (strNames.empty() ? "" : " ") + NameOf(pEntry);
    return strNames;
}

// Cells a range makes anew are found by prefix and row in any letter case;
// names that only look like cells of a block are not; cells that existed are
// given back, not made again, and keep the spelling first met.
TEST(VariableTableTest, RangeCellsAreFoundAsNamedEntriesWould)
{
    CVariableTable table;
    CVariableEntry* const pBefore = AddEntry(table, "a3");
    AddEntry(table, "A05");
    std::vector<CVariableEntry*> cells;
    table.FindOrAddCells("A", 1, 6, cells);
    EXPECT_EQ(CellNames(cells), "A1 A2 a3 A4 A5 A6");
    EXPECT_EQ(cells[2], pBefore);
    EXPECT_EQ(table.GetCount(), 7u);
    std::vector<CVariableEntry*> again;
    table.FindOrAddCells("a", 2, 8, again);
    EXPECT_EQ(CellNames(again), "A2 a3 A4 A5 A6 a7 a8");
    EXPECT_EQ(table.GetCount(), 9u);

    struct CLookUp {
        const char* pszQuery;
        const char* pszFound;  // the name of the entry found, "(null)" for none
    };
    const CLookUp lookUps[] = {
        {"A1", "A1"}, {"a1", "A1"}, {"a6", "A6"}, {"A7", "a7"}, {"A3", "a3"}, {"A05", "A05"},
        {"A5", "A5"}, {"A0", "(null)"}, {"A9", "(null)"}, {"A01", "(null)"}, {"B1", "(null)"},
        {"A", "(null)"}, {"1", "(null)"}, {"AA1", "(null)"}, {"A1x", "(null)"}, {"A 1", "(null)"},
        {"A4294967297", "(null)"}, {"", "(null)"},
    };
    for (const CLookUp& c : lookUps) {
        CVariableEntry* const pFound = table.Find(c.pszQuery);
        EXPECT_EQ(NameOf(pFound), c.pszFound) << "Find " << c.pszQuery;
        EXPECT_EQ(pFound, LinearFind(table, c.pszQuery)) << "Find " << c.pszQuery;
    }
}

// A cell of a block leaves its table as an entry of its own with the same
// name, flag and value; an entry added under its name while it was there
// takes its place.
TEST(VariableTableTest, DetachedRangeCellsComeOutAsEntriesOfTheirOwn)
{
    CVariableTable table;
    std::vector<CVariableEntry*> cells;
    table.FindOrAddCells("Q", 1, 3, cells);
    cells[0]->m_value.SetDouble(2.5);
    cells[0]->m_bHasValue = 1;
    CVariableEntry* const pLater = AddEntry(table, "q1");
    EXPECT_EQ(table.Find("Q1"), cells[0]);

    std::unique_ptr<CVariableEntry> pDetached = table.DetachFirst();
    ASSERT_NE(pDetached, nullptr);
    EXPECT_NE(pDetached.get(), cells[0]);
    EXPECT_EQ(pDetached->GetName(), "Q1");
    EXPECT_EQ(pDetached->m_bHasValue, 1);
    EXPECT_EQ(pDetached->m_value.GetType(), VT_R8);
    EXPECT_EQ(pDetached->GetBlockPlace(), 0u);
    EXPECT_EQ(table.Find("q1"), pLater);
    EXPECT_EQ(table.Find("Q2"), cells[1]);
    EXPECT_EQ(table.GetCount(), 3u);

    CVariableTable other;
    other.Add(std::move(pDetached));
    EXPECT_EQ(NameOf(other.Find("q1")), "Q1");
    table.DetachFirst();
    EXPECT_EQ(table.Find("Q2"), nullptr);
    EXPECT_EQ(table.Find("Q3"), cells[2]);
    EXPECT_EQ(table.Find("Q1"), pLater);
    table.DetachFirst();
    EXPECT_EQ(table.Find("Q3"), nullptr);
    EXPECT_EQ(table.GetAt(0), pLater);
    table.DetachFirst();
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_EQ(table.Find("Q1"), nullptr);
}

// Ranges, adds of names in every case, detaches and clears at random: after
// every step Find agrees with the linear scan, and each range's cells are
// the entries Find answers for their names.
TEST(VariableTableTest, RangeCellsAgreeWithALinearScan)
{
    const char* const pool[] = {"a3", "A3", "b7", "a03", "a", "A12", "b1"};
    std::vector<std::string> queries = {"a", "a0", "a03", "b", "x"};
    for (const char* pszPrefix : {"a", "B"}) {
        for (int nRow = 1; nRow <= 14; ++nRow)
            queries.push_back(pszPrefix + std::to_string(nRow));
    }
    std::minstd_rand random(20261213);
    CVariableTable table;
    for (int nStep = 0; nStep < 3000; ++nStep) {
        const auto nDraw = static_cast<unsigned>(random() % 100);
        std::string strStep;
        std::vector<CVariableEntry*> cells;
        if (nDraw < 25) {
            const char* const pszPrefix = random() % 2 ? "A" : (random() % 2 ? "a" : "b");
            const auto nFirst = static_cast<std::int32_t>(1 + random() % 10);
            const auto nLast = nFirst + static_cast<std::int32_t>(1 + random() % 4);
            table.FindOrAddCells(pszPrefix, nFirst, nLast, cells);
            strStep = std::string("FindOrAddCells ") + pszPrefix + std::to_string(nFirst) + ":" + std::to_string(nLast);
            for (std::int32_t nRow = nFirst; nRow <= nLast; ++nRow) {
                const std::string strCell = pszPrefix + std::to_string(nRow);
                ASSERT_EQ(cells[static_cast<std::size_t>(nRow - nFirst)], LinearFind(table, strCell))
                    << "step " << nStep << " (" << strStep << "), cell " << strCell;
            }
        } else if (nDraw < 60) {
            const char* const pszName = pool[random() % std::size(pool)];
            AddEntry(table, pszName);
            strStep = std::string("Add ") + pszName;
        } else if (nDraw < 98) {
            table.DetachFirst();
            strStep = "DetachFirst";
        } else {
            table.RemoveAll();
            strStep = "RemoveAll";
        }
        for (const std::string& strQuery : queries) {
            CVariableEntry* const pExpected = LinearFind(table, strQuery);
            CVariableEntry* const pFound = table.Find(strQuery);
            ASSERT_EQ(pFound, pExpected) << "step " << nStep << " (" << strStep << "), Find " << strQuery
                                         << " gave " << NameOf(pFound) << ", the scan " << NameOf(pExpected);
        }
    }
}

// Names of one to ten bytes, the lengths where the index keys a name by its
// bytes and where it hashes them, each changed in one byte at a time: in the
// case of a letter (found), to another letter, a digit, a byte beyond ASCII
// or a letter's byte with the top bit set (found only where the scan finds
// it), cut short or made longer.
TEST(VariableTableTest, EveryByteOfShortAndLongNamesCounts)
{
    const std::string strBase = "aB_cDeFgHi";
    CVariableTable table;
    for (std::size_t n = 1; n <= strBase.size(); ++n)
        AddEntry(table, strBase.substr(0, n));
    AddEntry(table, "aB_c\xc3\xa9");
    std::vector<std::string> queries;
    for (std::size_t n = 1; n <= strBase.size(); ++n) {
        const std::string strName = strBase.substr(0, n);
        queries.push_back(strName + "x");
        queries.push_back(strName + "1");
        for (std::size_t i = 0; i < n; ++i) {
            for (const char cBy : {'\x20', '\x01', '\x80'}) {
                std::string strChanged = strName;
                strChanged[i] = static_cast<char>(strChanged[i] ^ cBy);
                queries.push_back(strChanged);
            }
            std::string strDigit = strName;
            strDigit[i] = '7';
            queries.push_back(strDigit);
        }
    }
    queries.push_back("AB_C\xc3\xa9");
    queries.push_back("aB_c\xc3\x89");
    for (const std::string& strQuery : queries) {
        SCOPED_TRACE(strQuery);
        CVariableEntry* const pExpected = LinearFind(table, strQuery);
        CVariableEntry* const pFound = table.Find(strQuery);
        EXPECT_EQ(pFound, pExpected) << "found " << NameOf(pFound) << ", the scan " << NameOf(pExpected);
    }
    for (std::size_t n = 1; n <= strBase.size(); ++n) {
        std::string strUpper = strBase.substr(0, n);
        for (char& c : strUpper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(NameOf(table.Find(strUpper)), strBase.substr(0, n)) << strUpper;
    }
}

TEST(VariableTableTest, ManyNamesAreEachFound)
{
    constexpr std::uint32_t COUNT = 50000;
    CVariableTable table;
    for (std::uint32_t i = 0; i < COUNT; ++i)
        AddEntry(table, "Cell" + std::to_string(i));
    ASSERT_EQ(table.GetCount(), COUNT);
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        const std::string strQuery = "CELL" + std::to_string(i);
        ASSERT_EQ(table.Find(strQuery), table.GetAt(i)) << strQuery;
    }
    EXPECT_EQ(table.Find("cell" + std::to_string(COUNT)), nullptr);
}

// Each thread adds its own names and finds them while the others do the same;
// the table's lock keeps the array, the count and the index consistent.
TEST(VariableTableTest, ConcurrentAddAndFind)
{
    constexpr int THREADS = 4;
    constexpr int NAMES = 500;
    CVariableTable table;
    std::vector<int> misses(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&table, &misses, t] {
            for (int i = 0; i < NAMES; ++i) {
                const std::string strName = "t" + std::to_string(t) + "_" + std::to_string(i);
                CVariableEntry* const pEntry = AddEntry(table, strName);
                if (table.Find("T" + strName.substr(1)) != pEntry)
                    ++misses[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(misses[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(table.GetCount(), static_cast<std::uint32_t>(THREADS * NAMES));
    for (std::uint32_t i = 0; i < table.GetCount(); ++i)
        ASSERT_EQ(LinearFind(table, table.GetAt(i)->GetName()), table.Find(table.GetAt(i)->GetName()));
}

}  // namespace
