// The tool's CSV reader on texts held in temporary files: records and their
// fields, the byte-order marks, other delimiters, the limits of a field, a
// row and the fields kept, and the places it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CsvReader.h"

namespace {

// strText in a temporary file, read from its start; closed with the object.
class CTextFile {
public:
    explicit CTextFile(const std::string& strText) : m_pFile(std::tmpfile())
    {
        if (m_pFile != nullptr) {
            std::fwrite(strText.data(), 1, strText.size(), m_pFile);
            std::rewind(m_pFile);
        }
    }
    ~CTextFile()
    {
        if (m_pFile != nullptr)
            std::fclose(m_pFile);
    }
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    std::FILE* Get() const { return m_pFile; }

private:
    std::FILE* m_pFile;
};

// Every record, its fields joined by '|', and '!' after one whose quote was
// not closed.
std::vector<std::string> Records(CCsvReader& reader)
{
    std::vector<std::string> records;
    std::vector<std::string> fields;
    bool bUnclosed = false;
    while (reader.ReadRecord(fields, bUnclosed)) {
        std::string strRecord;
        for (std::size_t i = 0; i < fields.size(); ++i)
            strRecord += (i > 0 ? "|" : "") + fields[i];
        records.push_back(strRecord + (bUnclosed ? "!" : ""));
    }
    return records;
}

std::string Shown(const std::vector<std::string>& records)
{
    std::string strShown;
    for (const std::string& strRecord : records)
        strShown += "[" + strRecord.substr(0, 80) + (strRecord.size() > 80 ? "..." : "") + "] ";
    return strShown;
}

struct RECORDS_ROW {
    const char* pszName;
    std::string strText;
    char cDelimiter;
    std::vector<std::string> records;
};

TEST(CsvReader, ReadsTheRecordsOfSpreadsheetTexts)
{
    const std::string strLong(100000, 'x');
    const RECORDS_ROW rows[] = {
        {"plain", "a,b\n1,2\n", ',', {"a|b", "1|2"}},
        {"quotes and line ends", "a,\"b,\"\"c\"\"\r\nd\"\r\n\n3,4", ',', {"a|b,\"c\"\r\nd", "3|4"}},
        {"a mark before UTF-8", "\xEF\xBB\xBF" "a,b\n1,2\n", ',', {"a|b", "1|2"}},
        {"a mark only at the start", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n", ',', {"\xEF\xBB\xBF" "a"}},
        {"a mark and nothing else", "\xEF\xBB\xBF", ',', {}},
        {"semicolons", "a;b\n1,5;\"x;y\"\n", ';', {"a|b", "1,5|x;y"}},
        {"tabs", "a\tb\r\n1\t\"2\t3\"\r\n", '\t', {"a|b", "1|2\t3"}},
        {"commas are text between semicolons", "a,b;c\n", ';', {"a,b|c"}},
        {"an unclosed quote", "a\n\"1,2\n", ',', {"a", "1,2\n!"}},
        // A quoted field that goes on over the reader's buffer keeps every byte.
        {"a quoted field longer than the buffer", "a,b\n\"" + strLong + ",y\",2\n", ',', {"a|b", strLong + ",y|2"}},
        {"an unquoted field longer than the buffer", "a\n" + strLong + "z\n", ',', {"a", strLong + "z"}},
    };
    for (const RECORDS_ROW& row : rows) {
        SCOPED_TRACE(row.pszName);
        const CTextFile file(row.strText);
        ASSERT_NE(file.Get(), nullptr);
        CCsvReader reader(file.Get(), row.cDelimiter);
        const std::vector<std::string> records = Records(reader);
        EXPECT_EQ(records, row.records) << Shown(records);
        EXPECT_EQ(reader.LimitPassed(), CSV_LIMIT_NONE);
        EXPECT_FALSE(reader.IsUtf16());
    }
}

TEST(CsvReader, RefusesUtf16Text)
{
    const std::string texts[] = {std::string("\xFF\xFE" "a\0,\0b\0", 8), std::string("\xFE\xFF\0a\0,\0b", 8)};
    for (const std::string& strText : texts) {
        const CTextFile file(strText);
        CCsvReader reader(file.Get());
        const std::vector<std::string> records = Records(reader);
        EXPECT_TRUE(records.empty()) << Shown(records);
        EXPECT_TRUE(reader.IsUtf16());
    }
}

// Where the reading stops at a limit, and what it keeps before.
struct LIMIT_ROW {
    const char* pszName;
    std::string strText;
    std::size_t nKept;             // fields kept after the first record
    std::size_t nRecordsRead;      // records read before the limit
    CSV_LIMIT nLimit;
    std::uint64_t nRecord;         // the record and line of the limit
    std::uint64_t nLine;
    std::size_t nField;            // 0-based
    bool bInQuotes;
};

TEST(CsvReader, StopsAtItsLimitsAndNamesThePlace)
{
    const std::string strField(CSV_MAX_FIELD_BYTES, 'f');
    const std::string strRowOfFields = [] {
        // Fields just under the field limit until the row passes its own.
        std::string strRow;
        const std::string strPiece(CSV_MAX_FIELD_BYTES - 1, 'r');
        for (std::size_t i = 0; i <= CSV_MAX_RECORD_BYTES / strPiece.size(); ++i)
            strRow += (i > 0 ? "," : "") + strPiece;
        return strRow;
    }();
    const LIMIT_ROW rows[] = {
        {"a field at the limit", "a,b\n1," + strField + "\n", 2, 2, CSV_LIMIT_NONE, 2, 2, 0, false},
        {"a field past it", "a,b\n\n1," + strField + "f\n", 2, 1, CSV_LIMIT_FIELD, 2, 3, 1, false},
        {"an unclosed quote", "a,b\n1,\"x\n" + strField + "\n", 2, 1, CSV_LIMIT_FIELD, 2, 2, 1, true},
        {"a quoted field over lines", "a\n\"1\n2\"\n3," + strField + "f\n", 2, 2, CSV_LIMIT_FIELD, 3, 4, 1, false},
        {"a row past its limit", "a\n" + strRowOfFields + "\n", 2, 1, CSV_LIMIT_RECORD, 2, 2, 16, false},
    };
    for (const LIMIT_ROW& row : rows) {
        SCOPED_TRACE(row.pszName);
        const CTextFile file(row.strText);
        CCsvReader reader(file.Get());
        std::vector<std::string> fields;
        bool bUnclosed = false;
        std::size_t nRead = 0;
        while (reader.ReadRecord(fields, bUnclosed)) {
            ++nRead;
            reader.KeepFields(row.nKept);
            for (const std::string& strKept : fields)
                EXPECT_LE(strKept.size(), CSV_MAX_FIELD_BYTES);
        }
        EXPECT_EQ(nRead, row.nRecordsRead);
        EXPECT_EQ(reader.LimitPassed(), row.nLimit);
        if (row.nLimit == CSV_LIMIT_NONE)
            continue;
        EXPECT_EQ(reader.RecordNumber(), row.nRecord);
        EXPECT_EQ(reader.RecordLine(), row.nLine);
        EXPECT_EQ(reader.LimitField(), row.nField);
        EXPECT_EQ(reader.LimitInQuotes(), row.bInQuotes);
        // Nothing is read after a limit.
        EXPECT_FALSE(reader.ReadRecord(fields, bUnclosed));
    }
}

TEST(CsvReader, CountsTheFieldsItDoesNotKeep)
{
    const CTextFile file("a,b\n1,2,3,4\n5\n6,7\n");
    CCsvReader reader(file.Get());
    std::vector<std::string> fields;
    bool bUnclosed = false;
    ASSERT_TRUE(reader.ReadRecord(fields, bUnclosed));
    EXPECT_EQ(reader.FieldCount(), 2u);
    reader.KeepFields(2);
    const struct {
        std::vector<std::string> fields;
        std::size_t nCount;
    } expected[] = {{{"1", "2"}, 4}, {{"5"}, 1}, {{"6", "7"}, 2}};
    for (const auto& row : expected) {
        ASSERT_TRUE(reader.ReadRecord(fields, bUnclosed));
        EXPECT_EQ(fields, row.fields);
        EXPECT_EQ(reader.FieldCount(), row.nCount);
    }
    EXPECT_FALSE(reader.ReadRecord(fields, bUnclosed));
    EXPECT_EQ(reader.RecordNumber(), 4u);
}

// A header far wider than the limit is read in bounded memory: the fields
// beyond CSV_MAX_COLUMNS are counted, not kept.
TEST(CsvReader, AWideHeaderKeepsItsFirstColumns)
{
    std::string strHeader;
    for (std::size_t i = 0; i < CSV_MAX_COLUMNS + 10; ++i)
        strHeader += (i > 0 ? ",c" : "c") + std::to_string(i);
    const CTextFile file(strHeader + "\n");
    CCsvReader reader(file.Get());
    std::vector<std::string> fields;
    bool bUnclosed = false;
    ASSERT_TRUE(reader.ReadRecord(fields, bUnclosed));
    EXPECT_EQ(fields.size(), CSV_MAX_COLUMNS);
    EXPECT_EQ(reader.FieldCount(), CSV_MAX_COLUMNS + 10);
    EXPECT_EQ(fields.back(), "c" + std::to_string(CSV_MAX_COLUMNS - 1));
}

}  // namespace
