// The one UTF-8 and UTF-16 decoder: the replacing converters, the strict
// ones and the validity check read ill-formed input the same way, piece by piece.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/Utf16.h"

namespace {

template <class TText>
std::string Hex(const TText& text)
{
    std::string strHex;
    using TUnit = std::make_unsigned_t<typename TText::value_type>;
    for (const auto c : text) {
        char szUnit[8];
        std::snprintf(szUnit, sizeof szUnit, "%X ", static_cast<unsigned>(static_cast<TUnit>(c)));
        strHex += szUnit;
    }
    return strHex;
}

COleString Ole(const std::u16string& text)
{
    return COleString(text.begin(), text.end());
}

struct CUtf8Row {
    std::string strUtf8;
    std::u16string strUtf16;  // with every ill-formed piece as U+FFFD
    bool bWellFormed;
};

TEST(Utf16Test, Utf8ReadsOneReplacementPerMaximalSubpart)
{
    const CUtf8Row rows[] = {
        {"", u"", true},
        {"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"A\u00e9\u20ac\U0001F600", true},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF", true},
        {"\xe2\x82\x41", u"\ufffd" "A", false},       // a truncated euro sign, then 'A'
        {"\xe2\x82", u"\ufffd", false},               // cut off by the end
        {"\x80\xbf", u"\ufffd\ufffd", false},         // lone continuation bytes
        {"\xc1\xbf", u"\ufffd\ufffd", false},         // overlong lead
        {"\xe0\x9f\x80", u"\ufffd\ufffd\ufffd", false},  // overlong: E0 takes A0-BF next
        {"\xed\xa0\x80" "x", u"\ufffd\ufffd\ufffdx", false},  // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", false},  // above U+10FFFF
        {"\xf0\x9f\x98" "A", u"\ufffd" "A", false},
        {"\xf5\x80", u"\ufffd\ufffd", false},
    };
    for (const CUtf8Row& row : rows) {
        SCOPED_TRACE(Hex(row.strUtf8));
        EXPECT_EQ(Hex(Utf8ToUtf16Replacing(row.strUtf8)), Hex(Ole(row.strUtf16)));
        COleString strStrict;
        EXPECT_EQ(Utf8ToUtf16(row.strUtf8, strStrict), row.bWellFormed);
        EXPECT_EQ(IsUtf8(row.strUtf8), row.bWellFormed);
        if (row.bWellFormed) {
            EXPECT_EQ(Hex(strStrict), Hex(Ole(row.strUtf16)));
        }
    }
}

struct CUtf16Row {
    std::u16string strUtf16;
    std::string strUtf8;  // with every lone surrogate as U+FFFD
    bool bWellFormed;
};

TEST(Utf16Test, Utf16ReplacesLoneSurrogates)
{
    const CUtf16Row rows[] = {
        {u"", "", true},
        {u"a\u00e9\U0001F600", "a\xc3\xa9\xf0\x9f\x98\x80", true},
        {std::u16string(1, u'\xd83d') + u"a", "\xef\xbf\xbd" "a", false},  // high surrogate alone
        {std::u16string(1, u'\xde00'), "\xef\xbf\xbd", false},             // low surrogate alone
        {u"a" + std::u16string(1, u'\xd83d'), "a\xef\xbf\xbd", false},     // high surrogate at the end
    };
    for (const CUtf16Row& row : rows) {
        SCOPED_TRACE(Hex(row.strUtf16));
        const COleString strUnits = Ole(row.strUtf16);
        EXPECT_EQ(Hex(Utf16ToUtf8Replacing(strUnits.data(), strUnits.size())), Hex(row.strUtf8));
        std::string strStrict;
        EXPECT_EQ(Utf16ToUtf8(strUnits.data(), strUnits.size(), strStrict), row.bWellFormed);
        if (row.bWellFormed) {
            EXPECT_EQ(strStrict, row.strUtf8);
        }
    }
}

// Names read one way wherever they come from: ill-formed bytes become U+FFFD
// as the crossing to UTF-16 and back makes them; control characters are told
// apart, and shown escaped, ill-formed bytes too.
TEST(Utf16Test, NamesAreReadAndShownOneWay)
{
    using namespace std::string_literals;
    struct Row {
        std::string strText;
        bool bControl;
        std::string strEscaped;
    };
    const Row rows[] = {
        {"abc", false, "abc"},
        {"a\0b"s, true, "a\\u0000b"},
        {"a\x01" "b", true, "a\\u0001b"},
        {"tab\there", true, "tab\\u0009here"},
        {"del\x7f", true, "del\\u007f"},
        {"nel\xc2\x85", true, "nel\\u0085"},
        {"nbsp\xc2\xa0", false, "nbsp\xc2\xa0"},
        {"gr\xc3\xb6\xc3\x9f" "e", false, "gr\xc3\xb6\xc3\x9f" "e"},
        {"a\xff\xfe", false, "a\\xff\\xfe"},
        {"cut\xe2\x82", false, "cut\\xe2\\x82"},
        {"\xc2", false, "\\xc2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.strText));
        EXPECT_EQ(HasControlCharacter(row.strText), row.bControl);
        EXPECT_EQ(EscapedText(row.strText), row.strEscaped);
        // The reading a BSTR's round trip gives, and nothing else.
        const COleString strWide = Utf8ToUtf16Replacing(row.strText);
        const std::string strRead = Utf8Replacing(row.strText);
        EXPECT_EQ(strRead, Utf16ToUtf8Replacing(strWide.data(), strWide.size()));
        EXPECT_TRUE(IsUtf8(strRead));
        EXPECT_EQ(strRead == row.strText, IsUtf8(row.strText));
    }
}

}  // namespace
