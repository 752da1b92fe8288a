/*
 * Tests the SAFEARRAY functions: creating arrays of each element type, refusing arguments that
 * cannot make an array, reading the bounds, locking against destruction, releasing owned elements,
 * deep copies, nests of arrays inside arrays, and null arguments. Arrays are held in CArrayPtr so
 * that they are destroyed when they go out of scope. A test that wants to check the status of a
 * destroy takes the array back with release() first. CFakeObject starts with one reference, the
 * test's own, so each reference count checked here is 1 plus the references held by arrays and
 * VARIANTs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/Platform.h"
#include "tests/platform/TestObjects.h"

namespace {

struct CArrayDestroy {
    // The status returned by the destroy is dropped; a test that checks it destroys the array
    // itself after release().
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using CArrayPtr = std::unique_ptr<SAFEARRAY, CArrayDestroy>;

// A one-dimensional array. A failed create gives an empty pointer, which the tests assert against.
CArrayPtr MakeVector(VARTYPE vt, ULONG nCount, LONG nLowerBound = 0)
{
    SAFEARRAYBOUND bound = {nCount, nLowerBound};
    return CArrayPtr(SafeArrayCreate(vt, 1, &bound));
}

// The elements of a locked array, in index order.
template <typename T>
T* ElementsOf(SAFEARRAY* psa)
{
    return static_cast<T*>(psa->pvData);
}

TEST(SafeArrayTest, CreatesEveryElementType)
{
    // Each row gives the expected element size and feature flags for one type. VT_BSTR, VT_UNKNOWN
    // and VT_DISPATCH at 8 bytes assume 8-byte pointers, and VT_VARIANT at 24 assumes a 24-byte
    // VARIANT.
    struct CRow {
        VARTYPE vt;
        ULONG cbElements;
        USHORT fFeatures;
    };
    const CRow rows[] = {
        {VT_I1, 1, FADF_HAVEVARTYPE},       {VT_UI1, 1, FADF_HAVEVARTYPE},
        {VT_I2, 2, FADF_HAVEVARTYPE},       {VT_UI2, 2, FADF_HAVEVARTYPE},
        {VT_BOOL, 2, FADF_HAVEVARTYPE},     {VT_I4, 4, FADF_HAVEVARTYPE},
        {VT_UI4, 4, FADF_HAVEVARTYPE},      {VT_INT, 4, FADF_HAVEVARTYPE},
        {VT_UINT, 4, FADF_HAVEVARTYPE},     {VT_R4, 4, FADF_HAVEVARTYPE},
        {VT_ERROR, 4, FADF_HAVEVARTYPE},    {VT_R8, 8, FADF_HAVEVARTYPE},
        {VT_CY, 8, FADF_HAVEVARTYPE},       {VT_DATE, 8, FADF_HAVEVARTYPE},
        {VT_I8, 8, FADF_HAVEVARTYPE},       {VT_UI8, 8, FADF_HAVEVARTYPE},
        {VT_DECIMAL, 16, FADF_HAVEVARTYPE}, {VT_BSTR, 8, FADF_HAVEVARTYPE | FADF_BSTR},
        {VT_UNKNOWN, 8, FADF_HAVEVARTYPE | FADF_UNKNOWN},
        {VT_DISPATCH, 8, FADF_HAVEVARTYPE | FADF_DISPATCH},
        {VT_VARIANT, 24, FADF_HAVEVARTYPE | FADF_VARIANT},
    };
    // A 3 by 2 array, so each one created below has 6 elements.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 1}};
    for (const CRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "vt " << row.vt);
        CArrayPtr psa(SafeArrayCreate(row.vt, 2, bounds));
        ASSERT_NE(psa, nullptr);
        EXPECT_EQ(SafeArrayGetDim(psa.get()), 2u);
        EXPECT_EQ(psa->cbElements, row.cbElements);
        EXPECT_EQ(psa->fFeatures, row.fFeatures);
        // A new array is not locked, so it could be destroyed at once.
        EXPECT_EQ(psa->cLocks, 0u);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(psa.get(), &vt), S_OK);
        EXPECT_EQ(vt, row.vt);
        const auto* pBytes = static_cast<const unsigned char*>(psa->pvData);
        // Every data byte must be zero; for VT_VARIANT that is 6 × 24 = 144 bytes.
        EXPECT_TRUE(std::all_of(pBytes, pBytes + 6 * row.cbElements, [](unsigned char b) { return b == 0; }))
            << "new elements are zero: VT_EMPTY, null strings, null pointers";
    }
}

TEST(SafeArrayTest, RefusesWhatCannotBeAnArray)
{
    SAFEARRAYBOUND bound = {4, 0};
    // The list holds types with no array element form, a raw type value, and types carrying the
    // VT_BYREF or VT_ARRAY flag; each must give a null array.
    const VARTYPE types[] = {VT_EMPTY, VT_NULL, VT_VOID, VT_HRESULT, 15, VT_I4 | VT_BYREF, VT_I4 | VT_ARRAY};
    for (VARTYPE vt : types) {
        SCOPED_TRACE(testing::Message() << "vt " << vt);
        EXPECT_EQ(SafeArrayCreate(vt, 1, &bound), nullptr);
    }
    // Zero dimensions and a null bounds pointer are refused as well.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
}

TEST(SafeArrayTest, BoundsPerDimension)
{
    // Dimension 3 has no elements: its upper bound is one below its lower bound.
    SAFEARRAYBOUND bounds[3] = {{3, 1}, {4, -2}, {0, 5}};
    // The bounds are passed first dimension first.
    CArrayPtr psa(SafeArrayCreate(VT_R8, 3, bounds));
    ASSERT_NE(psa, nullptr);
    struct CRow {
        UINT nDim;
        LONG nLower;
        LONG nUpper;
    };
    // The upper bound is the lower bound plus the count minus one: {3, 1} gives 1..3, {4, -2}
    // gives -2..1, and {0, 5} gives 5..4.
    const CRow rows[] = {{1, 1, 3}, {2, -2, 1}, {3, 5, 4}};
    for (const CRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "dimension " << row.nDim);
        LONG nLower = 0, nUpper = 0;
        EXPECT_EQ(SafeArrayGetLBound(psa.get(), row.nDim, &nLower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(psa.get(), row.nDim, &nUpper), S_OK);
        EXPECT_EQ(nLower, row.nLower);
        EXPECT_EQ(nUpper, row.nUpper);
    }
    // Dimensions are numbered from 1, so 0 and any number above 3 are refused with
    // DISP_E_BADINDEX.
    for (UINT nDim : {0u, 4u, 100u}) {
        SCOPED_TRACE(testing::Message() << "dimension " << nDim);
        LONG nBound = 77;
        EXPECT_EQ(SafeArrayGetLBound(psa.get(), nDim, &nBound), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(psa.get(), nDim, &nBound), DISP_E_BADINDEX);
        // A refused call leaves the output untouched.
        EXPECT_EQ(nBound, 77);
    }
    // The descriptor keeps the bounds last dimension first, as on Windows.
    EXPECT_EQ(psa->rgsabound[0].lLbound, 5);
    EXPECT_NE(psa->pvData, nullptr) << "an array without elements still has a data block";
}

TEST(SafeArrayTest, LockedArrayIsNotDestroyed)
{
    CArrayPtr psa = MakeVector(VT_BSTR, 2);
    ASSERT_NE(psa, nullptr);
    void* pData = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa.get(), &pData), S_OK);
    // Each access takes one more lock, so two accesses need two unaccesses.
    ASSERT_EQ(SafeArrayAccessData(psa.get(), &pData), S_OK);
    EXPECT_EQ(pData, psa->pvData);
    EXPECT_EQ(psa->cLocks, 2u);
    // This element is written through the locked data so that the refused destroy can be seen to
    // keep it.
    static_cast<BSTR*>(pData)[1] = SysAllocString(u"kept");

    EXPECT_EQ(SafeArrayDestroy(psa.get()), DISP_E_ARRAYISLOCKED);
    CAutoVariant holder;
    holder.vt = VT_ARRAY | VT_BSTR;
    holder.parray = psa.get();
    // VariantClear also refuses while the array inside is locked, and it leaves the VARIANT as it
    // was.
    EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR) << "a locked array stays in its VARIANT";
    // Emptied so that holder no longer refers to the array, which psa still owns.
    holder.vt = VT_EMPTY;
    EXPECT_EQ(TextOf(ElementsOf<BSTR>(psa.get())[1]), u"kept");

    EXPECT_EQ(SafeArrayUnaccessData(psa.get()), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa.get()), S_OK);
    // A third unaccess finds no lock left to drop.
    EXPECT_EQ(SafeArrayUnaccessData(psa.get()), E_UNEXPECTED);
    // Released from the pointer first, so the deleter does not destroy the array a second time.
    EXPECT_EQ(SafeArrayDestroy(psa.release()), S_OK);
}

TEST(SafeArrayTest, DestroyReleasesElements)
{
    CFakeObject object;
    CArrayPtr pObjects = MakeVector(VT_DISPATCH, 3);
    CArrayPtr pValues = MakeVector(VT_VARIANT, 3);
    ASSERT_NE(pObjects, nullptr);
    ASSERT_NE(pValues, nullptr);
    object.AddRef();
    ElementsOf<IDispatch*>(pObjects.get())[2] = &object;
    VARIANT* pElements = ElementsOf<VARIANT>(pValues.get());
    pElements[0].vt = VT_BSTR;
    pElements[0].bstrVal = SysAllocString(u"owned");
    pElements[1].vt = VT_DISPATCH;
    pElements[1].pdispVal = &object;
    // Counts: the test's own reference, one for the dispatch array's slot and one for the VARIANT
    // element, 3 in all.
    object.AddRef();
    pElements[2].vt = VT_ARRAY | VT_BSTR;
    // The inner array is released from its CArrayPtr, so only the destroy of pValues frees it,
    // along with its string.
    pElements[2].parray = MakeVector(VT_BSTR, 1).release();
    ElementsOf<BSTR>(pElements[2].parray)[0] = SysAllocString(u"nested");
    ASSERT_EQ(object.References(), 3u);

    EXPECT_EQ(SafeArrayDestroy(pObjects.release()), S_OK);
    EXPECT_EQ(SafeArrayDestroy(pValues.release()), S_OK);
    // Each destroy released the reference its element held, leaving only the test's own.
    EXPECT_EQ(object.References(), 1u);
    // Destroying no array succeeds and does nothing.
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, CopyIsDeep)
{
    // Two dimensions of 2 with lower bounds -1 and 3: 4 elements, stored one after another in
    // pvData.
    SAFEARRAYBOUND bounds[2] = {{2, -1}, {2, 3}};
    CArrayPtr pSource(SafeArrayCreate(VT_VARIANT, 2, bounds));
    ASSERT_NE(pSource, nullptr);
    VARIANT* pElements = ElementsOf<VARIANT>(pSource.get());
    pElements[0].vt = VT_I4;
    pElements[0].lVal = 42;
    pElements[3].vt = VT_BSTR;
    pElements[3].bstrVal = SysAllocString(u"text");

    SAFEARRAY* pRaw = nullptr;
    ASSERT_EQ(SafeArrayCopy(pSource.get(), &pRaw), S_OK);
    // Wrapped at once so that the copy is destroyed at the end even if an assertion below stops
    // the test.
    CArrayPtr pCopy(pRaw);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_NE(pCopy->pvData, pSource->pvData);
    EXPECT_EQ(pCopy->fFeatures, pSource->fFeatures);
    EXPECT_EQ(pCopy->cLocks, 0u);
    for (UINT nDim = 1; nDim <= 2; ++nDim) {
        LONG nSourceLower = 0, nCopyLower = 0, nSourceUpper = 0, nCopyUpper = 0;
        SafeArrayGetLBound(pSource.get(), nDim, &nSourceLower);
        SafeArrayGetLBound(pCopy.get(), nDim, &nCopyLower);
        SafeArrayGetUBound(pSource.get(), nDim, &nSourceUpper);
        SafeArrayGetUBound(pCopy.get(), nDim, &nCopyUpper);
        EXPECT_EQ(nCopyLower, nSourceLower) << "dimension " << nDim;
        EXPECT_EQ(nCopyUpper, nSourceUpper) << "dimension " << nDim;
    }
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(pCopy.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);

    const VARIANT* pCopied = ElementsOf<VARIANT>(pCopy.get());
    EXPECT_EQ(Describe(pCopied[0]), "I4 42");
    // An element never set is copied as VT_EMPTY.
    EXPECT_EQ(Describe(pCopied[1]), "EMPTY");
    ASSERT_EQ(pCopied[3].vt, VT_BSTR);
    EXPECT_NE(pCopied[3].bstrVal, pElements[3].bstrVal);
    // Changing the source's string and then freeing the source shows that the copy has a string of
    // its own.
    pElements[3].bstrVal[0] = u'n';
    pSource.reset();
    EXPECT_EQ(Describe(pCopied[3]), "BSTR text") << "the copy outlives its source";
}

TEST(SafeArrayTest, CopyAddsReferencesToObjects)
{
    CFakeObject object;
    CArrayPtr pSource = MakeVector(VT_UNKNOWN, 2);
    ASSERT_NE(pSource, nullptr);
    object.AddRef();
    ElementsOf<IUnknown*>(pSource.get())[0] = &object;
    SAFEARRAY* pCopy = nullptr;
    ASSERT_EQ(SafeArrayCopy(pSource.get(), &pCopy), S_OK);
    // Own reference + the source's slot + the copy's slot = 3.
    EXPECT_EQ(object.References(), 3u);
    EXPECT_EQ(SafeArrayDestroy(pCopy), S_OK);
    pSource.reset();
    EXPECT_EQ(object.References(), 1u);
}

// A VARIANT holding an array of one VARIANT, which holds another such array,
// nDepth arrays in all; the innermost holds a reference to pObject. Built
// iteratively, as a client can build it.
VARIANT Nest(std::size_t nDepth, IDispatch* pObject)
{
    // The starting value holds a reference of its own, so a fresh nest puts the object's count at
    // 2. Each pass moves the current value into a new one-element array by plain struct copy.
    // VariantInit then empties value without releasing anything, so ownership passes into the
    // array exactly once. If an array cannot be made, the loop stops and a shallower nest is
    // returned.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = pObject;
    pObject->AddRef();
    for (std::size_t i = 0; i < nDepth; ++i) {
        SAFEARRAY* psa = MakeVector(VT_VARIANT, 1).release();
        if (psa == nullptr)
            break;
        ElementsOf<VARIANT>(psa)[0] = value;
        VariantInit(&value);
        value.vt = VT_ARRAY | VT_VARIANT;
        value.parray = psa;
    }
    return value;
}

// Nests of any depth are freed, without recursion; a copy goes through 128
// arrays within arrays at most and refuses a deeper nest with a status.
TEST(SafeArrayTest, NestsOfAnyDepthAreFreedAndTooDeepACopyIsRefused)
{
    struct ROW {
        std::size_t nDepth;
        HRESULT hrCopy;
    };
    // 128 arrays deep copy; 129 and beyond are refused with E_OUTOFMEMORY.
    const ROW rows[] = {{1, S_OK}, {128, S_OK}, {129, E_OUTOFMEMORY}, {100000, E_OUTOFMEMORY}};
    for (const ROW& row : rows) {
        SCOPED_TRACE(testing::Message() << row.nDepth << " arrays deep");
        CFakeObject object;
        CAutoVariant nest;
        // Assigned through the VARIANT base, so nest takes over the nest that Nest built.
        static_cast<VARIANT&>(nest) = Nest(row.nDepth, &object);
        ASSERT_EQ(object.References(), 2u);
        CAutoVariant copy;
        EXPECT_EQ(VariantCopy(&copy, &nest), row.hrCopy);
        EXPECT_EQ(copy.vt, row.hrCopy == S_OK ? VT_ARRAY | VT_VARIANT : VT_EMPTY);
        // A successful copy adds one reference for its own innermost value: 2 + 1 = 3.
        EXPECT_EQ(object.References(), row.hrCopy == S_OK ? 3u : 2u) << "a failed copy keeps no reference";
        EXPECT_EQ(VariantClear(&copy), S_OK);
        EXPECT_EQ(VariantClear(&nest), S_OK);
        EXPECT_EQ(nest.vt, VT_EMPTY);
        EXPECT_EQ(object.References(), 1u) << "clearing reaches the innermost value";
    }

    // SafeArrayDestroy frees a deep nest the same way; a locked array inside
    // stays where it is, with what it holds.
    CFakeObject object;
    // A plain VARIANT; the destroy of its array below frees the nest, not a clear of the VARIANT.
    VARIANT nest = Nest(100000, &object);
    // The second array from the outside, which is locked next.
    SAFEARRAY* pLocked = ElementsOf<VARIANT>(nest.parray)[0].parray;
    void* pData = nullptr;
    ASSERT_EQ(SafeArrayAccessData(pLocked, &pData), S_OK);
    // The destroy succeeds although an array inside is locked. The locked array is left with its
    // contents, so the innermost reference remains and the count stays at 2.
    EXPECT_EQ(SafeArrayDestroy(nest.parray), S_OK);
    EXPECT_EQ(object.References(), 2u);
    ASSERT_EQ(SafeArrayUnaccessData(pLocked), S_OK);
    // Once unlocked, destroying the rest reaches the innermost value, and the count falls to 1.
    EXPECT_EQ(SafeArrayDestroy(pLocked), S_OK);
    EXPECT_EQ(object.References(), 1u);

    // An array held inside itself is freed once; copying it stops at the limit.
    CAutoVariant loop;
    loop.vt = VT_ARRAY | VT_VARIANT;
    loop.parray = MakeVector(VT_VARIANT, 2).release();
    ASSERT_NE(loop.parray, nullptr);
    // A bitwise copy with no added reference, so the array holds itself and still has one owner.
    ElementsOf<VARIANT>(loop.parray)[1] = loop;
    CAutoVariant copy;
    // The copy goes into the same array again each time it descends, until the depth limit refuses
    // it.
    EXPECT_EQ(VariantCopy(&copy, &loop), E_OUTOFMEMORY);
    // The array is freed once, although it is reached twice.
    EXPECT_EQ(VariantClear(&loop), S_OK);
}

TEST(SafeArrayTest, NullArguments)
{
    CArrayPtr pExisting = MakeVector(VT_I4, 1);
    // Set to an existing array to show that copying a null array overwrites the output with null;
    // pExisting still owns that array.
    SAFEARRAY* pCopy = pExisting.get();
    EXPECT_EQ(SafeArrayCopy(nullptr, &pCopy), S_OK);
    EXPECT_EQ(pCopy, nullptr) << "the copy of no array is no array";
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    LONG nBound = 0;
    EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &nBound), E_INVALIDARG);
    void* pData = nullptr;
    EXPECT_EQ(SafeArrayAccessData(nullptr, &pData), E_INVALIDARG);
    EXPECT_EQ(SafeArrayUnaccessData(nullptr), E_INVALIDARG);
}

}  // namespace
