/*
 * Tests the VARIANT functions. VariantInit makes a value empty, VariantClear releases what a value
 * owns, and VT_BYREF values own nothing. VariantCopy duplicates strings and arrays, adds a
 * reference to an object, keeps a value copied onto itself, leaves the destination empty when it
 * fails, and refuses unknown types on either side. Reference counts come from CFakeObject, which
 * starts at 1 for the test's own reference. Values are checked as text through Describe.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "tests/platform/TestObjects.h"

namespace {

// Lower bound 0; the elements start out as VT_EMPTY.
SAFEARRAY* MakeVariantVector(ULONG nCount)
{
    SAFEARRAYBOUND bound = {nCount, 0};
    return SafeArrayCreate(VT_VARIANT, 1, &bound);
}

// A descriptor built by hand whose elements would need more bytes than an
// address space has; copying it must fail without touching its data.
struct CHugeArray {
    // Declares two dimensions but holds one bound entry; secondBound, the member after it, stands
    // as the second.
    SAFEARRAY descriptor;
    SAFEARRAYBOUND secondBound;
    VARIANT element;

    // With 0xFFFFFFFF elements in each of two dimensions, the element count times sizeof(VARIANT)
    // is beyond 64 bits. The data pointer is one real VARIANT, so a copy that reads the data
    // before sizing the array would touch memory outside it.
    CHugeArray()
    {
        VariantInit(&element);
        // The fields are, in order: two dimensions, VARIANT elements, element size, no locks, the
        // data pointer and the first bound.
        descriptor = SAFEARRAY{2, FADF_VARIANT, static_cast<ULONG>(sizeof(VARIANT)), 0, &element, {{0xFFFFFFFFu, 0}}};
        secondBound = SAFEARRAYBOUND{0xFFFFFFFFu, 0};
    }
};

TEST(VariantTest, InitMakesAnEmptyValue)
{
    VARIANT v;
    v.vt = VT_BSTR;
    v.lVal = 12;
    // The type and payload are set to garbage first, so the test shows that VariantInit resets
    // them.
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    // Clearing an empty value succeeds and leaves it empty.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(VariantTest, ClearReleasesWhatTheValueOwns)
{
    CFakeObject object;
    VARIANT values[4];
    for (VARIANT& v : values)
        VariantInit(&v);
    values[0].vt = VT_BSTR;
    values[0].bstrVal = SysAllocString(u"owned");
    values[1].vt = VT_ARRAY | VT_VARIANT;
    values[1].parray = MakeVariantVector(2);
    values[2].vt = VT_DISPATCH;
    values[2].pdispVal = &object;
    values[3].vt = VT_UNKNOWN;
    values[3].punkVal = &object;
    // Two extra references, one for the dispatch slot and one for the unknown slot; after every
    // clear the count is back to 1.
    object.AddRef();
    object.AddRef();
    for (VARIANT& v : values) {
        // Described before the clear, while the value is still intact.
        SCOPED_TRACE(Describe(v));
        EXPECT_EQ(VariantClear(&v), S_OK);
        EXPECT_EQ(v.vt, VT_EMPTY);
    }
    EXPECT_EQ(object.References(), 1u);
}

TEST(VariantTest, ByReferenceValuesOwnNothing)
{
    // The test owns this string; the VARIANT only points at it.
    BSTR bstr = SysAllocString(u"caller's");
    CFakeObject object;
    IDispatch* pObject = &object;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &bstr;

    CAutoVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(copy.vt, VT_BYREF | VT_BSTR);
    // A reference is copied as the pointer, so no second string is made.
    EXPECT_EQ(copy.pbstrVal, &bstr) << "a reference is copied as the pointer";

    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    v.vt = VT_BYREF | VT_DISPATCH;
    v.ppdispVal = &pObject;
    // Clearing a VT_BYREF dispatch does not release the object it points at.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.References(), 1u);
    EXPECT_EQ(TextOf(bstr), u"caller's") << "the referenced string is still the caller's";
    SysFreeString(bstr);
}

TEST(VariantTest, CopyDuplicatesStrings)
{
    // The length is 3 with an embedded null. SysAllocStringLen keeps all three units and TextOf
    // reads by SysStringLen, so the null survives the comparison.
    const std::u16string text(u"a\0b", 3);
    CAutoVariant source, copy;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    copy.vt = VT_BSTR;
    // The destination already owns a string, which VariantCopy replaces.
    copy.bstrVal = SysAllocString(u"released by the copy");

    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    ASSERT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(TextOf(copy.bstrVal), text);
    // The source is changed and then freed, to show that the copy's text is its own.
    source.bstrVal[0] = u'z';
    VariantClear(&source);
    EXPECT_EQ(TextOf(copy.bstrVal), text);
}

TEST(VariantTest, CopyOfANullStringIsAnEmptyString)
{
    CAutoVariant source, copy;
    source.vt = VT_BSTR;
    // A null BSTR is copied as an allocated string of length 0, not as null.
    source.bstrVal = nullptr;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(copy.bstrVal), 0u);
}

TEST(VariantTest, CopyDuplicatesArraysOfVariants)
{
    CAutoVariant source;
    source.vt = VT_ARRAY | VT_VARIANT;
    source.parray = MakeVariantVector(3);
    ASSERT_NE(source.parray, nullptr);
    auto* pElements = static_cast<VARIANT*>(source.parray->pvData);
    pElements[0].vt = VT_R8;
    pElements[0].dblVal = 2.5;
    pElements[1].vt = VT_BSTR;
    pElements[1].bstrVal = SysAllocString(u"one");
    pElements[2].vt = VT_ARRAY | VT_VARIANT;
    pElements[2].parray = MakeVariantVector(1);
    auto* pNested = static_cast<VARIANT*>(pElements[2].parray->pvData);
    pNested[0].vt = VT_BSTR;
    pNested[0].bstrVal = SysAllocString(u"nested");

    CAutoVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_NE(copy.parray, source.parray);
    const auto* pCopied = static_cast<const VARIANT*>(copy.parray->pvData);
    ASSERT_EQ(pCopied[2].vt, VT_ARRAY | VT_VARIANT);
    EXPECT_NE(pCopied[2].parray, pElements[2].parray);
    EXPECT_NE(pCopied[1].bstrVal, pElements[1].bstrVal);

    // Changing and then releasing the source leaves the copy as it was.
    pElements[1].bstrVal[0] = u'O';
    // A change reaching only the nested array, to show that the copy's inner array is separate.
    pNested[0].bstrVal[0] = u'N';
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(Describe(pCopied[0]), "R8 2.5");
    EXPECT_EQ(Describe(pCopied[1]), "BSTR one");
    // The nested copy still reads the original text after the source is cleared.
    EXPECT_EQ(Describe(static_cast<const VARIANT*>(pCopied[2].parray->pvData)[0]), "BSTR nested");
}

TEST(VariantTest, CopyAddsAReferenceToAnObject)
{
    CFakeObject object;
    {
        CAutoVariant source, copy;
        source.vt = VT_DISPATCH;
        source.pdispVal = &object;
        // Own reference + source = 2; the copy makes it 3. Leaving the scope gives both back, as
        // the check for 1 after the block expects.
        object.AddRef();
        ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
        EXPECT_EQ(copy.pdispVal, &object);
        EXPECT_EQ(object.References(), 3u);
    }
    EXPECT_EQ(object.References(), 1u);
}

TEST(VariantTest, CopyToItselfKeepsTheValue)
{
    CAutoVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"same");
    BSTR bstrBefore = v.bstrVal;
    // Copying onto itself keeps the same string pointer instead of freeing it and copying.
    EXPECT_EQ(VariantCopy(&v, &v), S_OK);
    EXPECT_EQ(v.bstrVal, bstrBefore);
    EXPECT_EQ(Describe(v), "BSTR same");
}

TEST(VariantTest, FailedCopyLeavesTheDestinationEmpty)
{
    CHugeArray huge;
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_ARRAY | VT_VARIANT;
    source.parray = &huge.descriptor;
    CAutoVariant dest;
    dest.vt = VT_BSTR;
    dest.bstrVal = SysAllocString(u"old");
    // The array's size is refused, and the old string is gone: the destination is VT_EMPTY, not
    // "old".
    EXPECT_EQ(VariantCopy(&dest, &source), E_OUTOFMEMORY);
    EXPECT_EQ(dest.vt, VT_EMPTY);
}

TEST(VariantTest, RefusesUnknownTypes)
{
    // Each value here is outside the types the copy accepts, whether a raw number, a type with a
    // flag it cannot take, or a flag it does not know.
    const VARTYPE types[] = {15, VT_VOID, VT_HRESULT, 0x0FFF, VT_BYREF | 15, VT_ARRAY | VT_EMPTY,
                             VT_BYREF | VT_NULL, 0x1000 | VT_I4, 0x8000 | VT_I4};
    for (VARTYPE vt : types) {
        SCOPED_TRACE(testing::Message() << "vt 0x" << std::hex << vt);
        VARIANT bad;
        VariantInit(&bad);
        bad.vt = vt;
        CAutoVariant dest;
        dest.vt = VT_I4;
        dest.lVal = 5;
        EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
        // A refused source leaves the destination as it was.
        EXPECT_EQ(Describe(dest), "I4 5");
        EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
        // A refused clear leaves the unknown type in place.
        EXPECT_EQ(bad.vt, vt);
        // As destination, a value of unknown type is refused before anything is released or
        // overwritten.
        EXPECT_EQ(VariantCopy(&bad, &dest), DISP_E_BADVARTYPE) << "an unknown destination is not released";
    }
}

}  // namespace
