// The table of a session's values: names found whatever the case of their
// ASCII letters, kept in the order they came, a name given again keeping
// its place, and many names as quick to find as ten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/NameTable.h"

namespace {

std::string Listed(const CNameTable<int>& table)
{
    std::string strList;
    for (const auto& [strName, nValue] : table)
        strList += strName + "=" + std::to_string(nValue) + " ";
    return strList;
}

TEST(NameTable, FindsNamesAsTheEngineComparesThem)
{
    CNameTable<int> table;
    table.Set("Width", 1);
    table.Set("x", 2);
    table.Set("gr\xC3\xB6\xC3\x9F" "e", 3);
    const struct {
        const char* pszName;
        int nExpected;  // 0: not found
    } rows[] = {
        {"width", 1},
        {"WIDTH", 1},
        {"X", 2},
        {"GR\xC3\xB6\xC3\x9F" "E", 3},
        // Letters beyond ASCII compare exactly: no Ö for ö.
        {"gr\xC3\x96\xC3\x9F" "e", 0},
        {"widt", 0},
        {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const int* pValue = table.Find(row.pszName);
        if (row.nExpected == 0) {
            EXPECT_EQ(pValue, nullptr) << *pValue;
        } else {
            ASSERT_NE(pValue, nullptr);
            EXPECT_EQ(*pValue, row.nExpected);
        }
    }
}

TEST(NameTable, KeepsTheOrderAndTheFirstSpelling)
{
    CNameTable<int> table;
    table.Set("a", 1);
    table.Set("B", 2);
    table.Set("c", 3);
    table.Set("b", 20);  // replaces B's value where it stands
    EXPECT_EQ(Listed(table), "a=1 B=20 c=3 ");
    EXPECT_TRUE(table.Erase("A"));
    EXPECT_FALSE(table.Erase("a"));
    table.Set("a", 4);  // a new name goes last
    EXPECT_EQ(Listed(table), "B=20 c=3 a=4 ");
    EXPECT_EQ(table.Size(), 3u);
    table.Clear();
    EXPECT_TRUE(table.Empty());
    EXPECT_EQ(table.Find("c"), nullptr);
}

// Names by the hundred thousand, each set, replaced, found and half of them
// removed: a table that searched its names one by one would not finish.
TEST(NameTable, ManyNames)
{
    constexpr int NAME_COUNT = 300000;
    CNameTable<int> table;
    for (int i = 0; i < NAME_COUNT; ++i)
        table.Set("v" + std::to_string(i), i);
    for (int i = 0; i < NAME_COUNT; i += 2)
        table.Set("V" + std::to_string(i), -i);
    for (int i = 1; i < NAME_COUNT; i += 2)
        ASSERT_TRUE(table.Erase("v" + std::to_string(i))) << i;
    ASSERT_EQ(table.Size(), static_cast<std::size_t>(NAME_COUNT / 2));
    for (int i = 0; i < NAME_COUNT; ++i) {
        const int* pValue = table.Find("v" + std::to_string(i));
        if (i % 2 == 1) {
            ASSERT_EQ(pValue, nullptr) << i;
        } else {
            ASSERT_NE(pValue, nullptr) << i;
            ASSERT_EQ(*pValue, -i);
        }
    }
    int nExpected = 0;
    for (const auto& [strName, nValue] : table) {
        ASSERT_EQ(strName, "v" + std::to_string(nExpected));
        nExpected += 2;
    }
}

}  // namespace
