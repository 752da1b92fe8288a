/*
 * Checks the layout and edge cases of the string allocator. A string made by SysAllocStringLen or
 * SysAllocStringByteLen is expected to carry its byte count in the UINT just before the first
 * character and a NUL just after the last. Lengths are read back through SysStringLen,
 * SysStringByteLen and BstrLength. Each string is held by a CBstrPtr, so it is freed even when an
 * ASSERT leaves the test early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace {

// Deleter that lets std::unique_ptr release a string through SysFreeString.
struct CBstrFree {
    void operator()(OLECHAR* bstr) const { SysFreeString(bstr); }
};
using CBstrPtr = std::unique_ptr<OLECHAR, CBstrFree>;

// Reads the byte count stored in the sizeof(UINT) bytes before the pointer. memcpy avoids assuming
// that this address is aligned for a UINT load.
UINT PrefixOf(BSTR bstr)
{
    UINT nBytes = 0;
    std::memcpy(&nBytes, reinterpret_cast<const unsigned char*>(bstr) - sizeof(UINT), sizeof(UINT));
    return nBytes;
}

TEST(BstrTest, LengthsAndLayout)
{
    struct CRow {
        std::u16string text;
        UINT nLength;
    };
    const CRow rows[] = {
        {u"", 0},
        {u"x", 1},
        {u"1.5E-07", 7},
        {std::u16string(u"a\0b\0", 4), 4},  // embedded NULs count
        {u"\u00e9t\u00e9", 3},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "length " << row.nLength);
        // The length is passed explicitly, so the row with embedded NULs keeps all four characters
        // instead of stopping at the first one.
        CBstrPtr bstr(SysAllocStringLen(row.text.data(), static_cast<UINT>(row.text.size())));
        ASSERT_NE(bstr, nullptr);
        EXPECT_EQ(SysStringLen(bstr.get()), row.nLength);
        EXPECT_EQ(BstrLength(bstr.get()), row.nLength);
        EXPECT_EQ(SysStringByteLen(bstr.get()), row.nLength * 2);
        EXPECT_EQ(PrefixOf(bstr.get()), row.nLength * 2) << "the byte count precedes the characters";
        EXPECT_EQ(std::u16string(bstr.get(), row.nLength), row.text);
        // Index nLength is one past the last character; for the empty row this is index 0, the
        // terminator itself.
        EXPECT_EQ(bstr.get()[row.nLength], u'\0') << "a NUL follows the characters";
    }
}

TEST(BstrTest, AllocStringStopsAtTheFirstNul)
{
    CBstrPtr bstr(SysAllocString(u"ab\0cd"));
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr.get()), 2u);
    EXPECT_EQ(std::u16string(bstr.get()), u"ab");
}

TEST(BstrTest, NullArguments)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(BstrLength(nullptr), 0u);
    SysFreeString(nullptr);

    // Without characters to copy the string is allocated and zeroed.
    CBstrPtr blank(SysAllocStringLen(nullptr, 5));
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank.get()), 5u);
    // Reading 6 units covers the 5 requested characters and the terminator, and all of them must
    // be zero.
    EXPECT_EQ(std::u16string(blank.get(), 6), std::u16string(6, u'\0'));

    CBstrPtr empty(SysAllocStringLen(nullptr, 0));
    ASSERT_NE(empty, nullptr) << "an empty text is a string, not a null BSTR";
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(BstrTest, ByteLengthsMayBeOdd)
{
    // Three bytes hold one and a half characters, so SysStringLen reports 1 (3 / 2 rounded down).
    // The 4-byte memcmp includes the NUL written after 'c'.
    CBstrPtr bstr(SysAllocStringByteLen("abc", 3));
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringByteLen(bstr.get()), 3u);
    EXPECT_EQ(SysStringLen(bstr.get()), 1u);
    EXPECT_EQ(std::memcmp(bstr.get(), "abc", 4), 0) << "the bytes are kept and NUL-terminated";
}

TEST(BstrTest, RefusesSizesTheByteCountCannotHold)
{
    // 0x80000000 characters would need 0x100000000 bytes, one more than a UINT can count, so null
    // is expected instead of a string.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
