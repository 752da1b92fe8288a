// SameText's ASCII-only folding and the UTF-8 / UTF-16 crossing, with the
// replacement of ill-formed input on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/AsciiCase.h"
#include "values/Text.h"

namespace {

// Frees a BSTR at the end of a scope.
struct CBstrHolder {
    explicit CBstrHolder(BSTR b) : bstr(b) {}
    ~CBstrHolder() { SysFreeString(bstr); }
    CBstrHolder(const CBstrHolder&) = delete;
    CBstrHolder& operator=(const CBstrHolder&) = delete;
    BSTR bstr;
};

std::u16string Units(BSTR bstr)
{
    std::u16string strUnits;
    for (UINT i = 0; i < SysStringLen(bstr); ++i)
        strUnits.push_back(static_cast<char16_t>(static_cast<std::uint16_t>(bstr[i])));
    return strUnits;
}

BSTR MakeBstr(const std::u16string& strUnits)
{
    std::basic_string<OLECHAR> strWide;
    for (const char16_t c : strUnits)
        strWide.push_back(static_cast<OLECHAR>(static_cast<std::uint16_t>(c)));
    return SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
}

std::string Hex(const std::u16string& strUnits)
{
    std::string strOut;
    for (const char16_t c : strUnits) {
        char szUnit[8];
        std::snprintf(szUnit, sizeof szUnit, "%04X ", static_cast<unsigned>(c));
        strOut += szUnit;
    }
    return strOut;
}

struct CSameTextCase {
    std::string_view a;
    std::string_view b;
    bool bExpected;
};

TEST(TextTest, SameTextFoldsOnlyAsciiLetters)
{
    const CSameTextCase cases[] = {
        {"Rate", "RATE", true},
        {"rate", "rAtE", true},
        {"", "", true},
        {"A1:Z9", "a1:z9", true},
        {"Rate", "Rates", false},
        {"Rate", "Rat", false},
        {"a_b", "a-b", false},
        {"@", "`", false},           // 0x40 / 0x60: neighbours of the letters
        {"[", "{", false},           // 0x5B / 0x7B
        {"\xc3\x89", "\xc3\xa9", false},  // E and e with acute accent
        {"\xc9", "\xe9", false},     // the same in Latin-1
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
        {std::string_view("a\0b", 3), "a", false},
    };
    for (const CSameTextCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        EXPECT_EQ(SameText(c.a, c.b), c.bExpected);
        EXPECT_EQ(SameText(c.b, c.a), c.bExpected);
    }
}

struct CUtf8Case {
    std::string_view strUtf8;
    std::u16string strUtf16;
    bool bRoundTrips;
};

// The units of a client's name against a UTF-8 name: equal only where every
// unit is ASCII and SameText agrees; a unit beyond ASCII is always refused,
// even where its UTF-8 would match, so that such a name is compared as UTF-8.
TEST(TextTest, SameAsciiUnitsMatchesAsciiNamesOnly)
{
    struct CRow {
        std::string_view strText;
        std::u16string strUnits;
        bool bExpected;
    };
    const CRow rows[] = {
        {"Rate", u"RATE", true},
        {"rate", u"rAtE", true},
        {"", u"", true},
        {"A1:Z9", u"a1:z9", true},
        {std::string_view("a\0b", 3), std::u16string(u"A\0B", 3), true},
        {"Rate", u"Rates", false},
        {"Rates", u"Rate", false},
        {"a_b", u"a-b", false},
        {"@", u"`", false},
        {"[", u"{", false},
        {"a", u"\u0161", false},              // its low byte is the letter
        {"A", u"\u0141", false},
        {"\xc3\xa9", u"\u00e9", false},      // the same name, but not ASCII
        {"\xe9", u"\u00e9", false},          // a byte and a unit of one value
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9", false},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(std::string(row.strText) + " vs " + Hex(row.strUnits));
        EXPECT_EQ(SameAsciiUnits(row.strText, std::u16string_view(row.strUnits)), row.bExpected);
    }
}

// Every length a short name's key packs, with bytes that tell each position
// apart (the top bit among them), each text in an allocation of its exact
// size so that a sanitizer build catches a read beyond it.
TEST(TextTest, PackedBytesPutsEachByteInItsPlace)
{
    const unsigned char bytes[] = {0x41, 0x62, 0xC3, 0x89, 0x7A, 0x30, 0xFF, 0x5F};
    for (std::size_t nBytes = 1; nBytes <= sizeof bytes; ++nBytes) {
        SCOPED_TRACE(nBytes);
        const auto pText = std::make_unique<char[]>(nBytes);
        std::uint64_t nExpected = 0;
        for (std::size_t i = 0; i < nBytes; ++i) {
            pText[i] = static_cast<char>(bytes[i]);
            nExpected |= std::uint64_t{bytes[i]} << (8 * i);
        }
        EXPECT_EQ(PackedBytes(pText.get(), nBytes), nExpected);
    }
}

TEST(TextTest, AllocBstrConvertsUtf8AndReplacesIllFormedBytes)
{
    const CUtf8Case cases[] = {
        {"", u"", true},
        {"abc", u"abc", true},
        {std::string_view("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9", true},
        {"\xe2\x82\xac", u"\u20ac", true},
        {"\xef\xbf\xbf", u"\uffff", true},
        {"\xf0\x9f\x98\x80", u"\U0001F600", true},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF", true},
        // Ill-formed: one U+FFFD per maximal ill-formed piece.
        {"\xff", u"\ufffd", false},
        {"a\x80" "b", u"a\ufffdb", false},
        {"\xe2\x82", u"\ufffd", false},
        {"\xe2\x82" "x", u"\ufffdx", false},
        {"\xc0\xaf", u"\ufffd\ufffd", false},              // overlong '/'
        {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd", false},    // overlong, 3 bytes
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd", false},    // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", false},  // above U+10FFFF
        {"\xf0\x9f\x98", u"\ufffd", false},
        {"\xf0\x9f\x98\xc3\xa9", u"\ufffd\u00e9", false},
        {"\xf8\x88\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd\ufffd", false},
    };
    for (const CUtf8Case& c : cases) {
        SCOPED_TRACE(std::string(c.strUtf8));
        const CBstrHolder bstr(AllocBstr(c.strUtf8));
        ASSERT_NE(bstr.bstr, nullptr) << "the empty text gives an empty BSTR, not a null one";
        EXPECT_EQ(Hex(Units(bstr.bstr)), Hex(c.strUtf16));
        if (c.bRoundTrips) {
            EXPECT_EQ(BstrToText(bstr.bstr), c.strUtf8);
        }
    }
}

struct CUtf16Case {
    std::u16string strUtf16;
    std::string strUtf8;
};

TEST(TextTest, BstrToTextConvertsUtf16AndReplacesLoneSurrogates)
{
    const CUtf16Case cases[] = {
        {u"", ""},
        {u"x = 1", "x = 1"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u0800", "\xe0\xa0\x80"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},
        {std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
        {std::u16string({char16_t(0xDE00), char16_t(0xD83D)}), "\xef\xbf\xbd\xef\xbf\xbd"},
        {std::u16string({char16_t(0xD83D), u'x'}), "\xef\xbf\xbdx"},
    };
    for (const CUtf16Case& c : cases) {
        SCOPED_TRACE(Hex(c.strUtf16));
        const CBstrHolder bstr(MakeBstr(c.strUtf16));
        EXPECT_EQ(BstrToText(bstr.bstr), c.strUtf8);
    }
    EXPECT_EQ(BstrToText(nullptr), "");
}

}  // namespace
