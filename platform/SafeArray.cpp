// Safe arrays. A descriptor and its bounds share one heap block, preceded by a
// small prefix whose last four bytes hold the element type (where
// FADF_HAVEVARTYPE says to look for it); the elements live in a second block.
// As on Windows, the descriptor keeps the bounds in reverse order: the last
// dimension comes first, and dimension n (counted from 1) is at cDims - n.
// Destroying and copying follow the features: strings, VARIANTs and interface
// pointers are released or duplicated one by one, other elements are bytes.
// Only arrays made here (SafeArrayCreate, SafeArrayCopy) may be destroyed here.
//
// Arrays of VARIANTs may hold arrays, to any depth a client cares to build.
// Destroying walks such a nest without recursion: the arrays still to free
// form a stack linked through the spare bytes of their own prefixes, so a
// nest of any depth is freed in constant stack and without allocating.
// Copying recurses (VariantCopy and SafeArrayCopy call each other), so it
// refuses a nest deeper than SA_MAX_COPY_NESTING with E_OUTOFMEMORY, as any
// copy that cannot be made, instead of running out of stack.
#include <cstdlib>
#include <cstring>

#include "platform/Assert.h"
#include "platform/Platform.h"
#include "platform/VarType.h"

namespace {

constexpr std::size_t SA_PREFIX_BYTES = 16;  // the link of the destroy stack, spare, the element type
constexpr unsigned SA_MAX_COPY_NESTING = 128;  // arrays within arrays that one copy goes through
constexpr ULONG SA_MAX_LOCKS = 0xFFFF;
constexpr ULONG SA_DESTROYING = SA_MAX_LOCKS + 1;  // the lock count of an array on the destroy stack
constexpr USHORT FADF_TYPE_FEATURES = FADF_HAVEVARTYPE | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
constexpr USHORT FADF_FOREIGN_DATA = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return psa->rgsabound; }
const SAFEARRAYBOUND* Bounds(const SAFEARRAY* psa) { return psa->rgsabound; }

unsigned char* BlockOf(SAFEARRAY* psa) { return reinterpret_cast<unsigned char*>(psa) - SA_PREFIX_BYTES; }

void StoreVarType(SAFEARRAY* psa, VARTYPE vt)
{
    const DWORD dwType = vt;
    std::memcpy(reinterpret_cast<unsigned char*>(psa) - sizeof(DWORD), &dwType, sizeof(DWORD));
}

// The next array on the destroy stack, kept in the first bytes of the prefix.
void StoreNext(SAFEARRAY* psa, SAFEARRAY* pNext) { std::memcpy(BlockOf(psa), &pNext, sizeof pNext); }

SAFEARRAY* StoredNext(SAFEARRAY* psa)
{
    SAFEARRAY* pNext = nullptr;
    std::memcpy(&pNext, BlockOf(psa), sizeof pNext);
    return pNext;
}

VARTYPE StoredVarType(const SAFEARRAY* psa)
{
    DWORD dwType = 0;
    std::memcpy(&dwType, reinterpret_cast<const unsigned char*>(psa) - sizeof(DWORD), sizeof(DWORD));
    return static_cast<VARTYPE>(dwType);
}

USHORT FeaturesOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

// The size of the element block in bytes; false when it does not fit in size_t.
bool DataBytes(const SAFEARRAY* psa, std::size_t& nBytes)
{
    std::size_t nTotal = psa->cbElements;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        if (__builtin_mul_overflow(nTotal, static_cast<std::size_t>(Bounds(psa)[i].cElements), &nTotal))
            return false;
    }
    nBytes = nTotal;
    return true;
}

// A zeroed descriptor for cDims dimensions, without elements; null when out of memory.
SAFEARRAY* AllocDescriptor(UINT cDims, VARTYPE vt, USHORT fFeatures, ULONG cbElements)
{
    const std::size_t nBytes = SA_PREFIX_BYTES + offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
    auto* pBlock = static_cast<unsigned char*>(std::calloc(1, nBytes));
    if (pBlock == nullptr)
        return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(pBlock + SA_PREFIX_BYTES);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = fFeatures;
    psa->cbElements = cbElements;
    if (fFeatures & FADF_HAVEVARTYPE)
        StoreVarType(psa, vt);
    return psa;
}

// Gives the descriptor its zeroed element block; E_OUTOFMEMORY when it cannot.
HRESULT AllocData(SAFEARRAY* psa)
{
    std::size_t nBytes = 0;
    if (!DataBytes(psa, nBytes))
        return E_OUTOFMEMORY;
    // An array without elements still gets a block, so pvData is never null.
    psa->pvData = std::calloc(1, nBytes == 0 ? 1 : nBytes);
    return psa->pvData != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Releases what the elements own. An unlocked array held by a VARIANT element
// is not destroyed here but pushed on *ppPending for the caller's loop; a
// locked one stays where it is, as VariantClear leaves it.
void ReleaseElements(SAFEARRAY* psa, SAFEARRAY** ppPending)
{
    std::size_t nBytes = 0;
    if (psa->pvData == nullptr || !DataBytes(psa, nBytes) || psa->cbElements == 0)
        return;
    const std::size_t nCount = nBytes / psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto* pStrings = static_cast<BSTR*>(psa->pvData);
        for (std::size_t i = 0; i < nCount; ++i)
            SysFreeString(pStrings[i]);
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* pValues = static_cast<VARIANT*>(psa->pvData);
        for (std::size_t i = 0; i < nCount; ++i) {
            VARIANT& value = pValues[i];
            const VARTYPE vt = value.vt;
            if ((vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY && IsValidVarType(vt)) {
                if (value.parray != nullptr && value.parray->cLocks == 0) {
                    value.parray->cLocks = SA_DESTROYING;
                    StoreNext(value.parray, *ppPending);
                    *ppPending = value.parray;
                    VariantInit(&value);
                }
            } else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || !IsValidVarType(vt)) {
                VariantClear(&value);
            }
        }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* pObjects = static_cast<IUnknown**>(psa->pvData);
        for (std::size_t i = 0; i < nCount; ++i) {
            if (pObjects[i] != nullptr)
                pObjects[i]->Release();
        }
    }
}

void FreeArray(SAFEARRAY* psa)
{
    if (!(psa->fFeatures & FADF_FOREIGN_DATA))
        std::free(psa->pvData);
    std::free(BlockOf(psa));
}

// Frees psa (unlocked) and every unlocked array nested in it, at any depth.
// An array on the way out counts as locked, so that a second reference to it
// (an array shared, or held inside itself, which no owner should build) is
// passed over instead of freed twice.
void DestroyNest(SAFEARRAY* psa)
{
    FORMULA_ASSERT(psa->cLocks == 0);
    psa->cLocks = SA_DESTROYING;
    StoreNext(psa, nullptr);
    SAFEARRAY* pPending = psa;
    while (pPending != nullptr) {
        SAFEARRAY* pArray = pPending;
        pPending = StoredNext(pArray);
        ReleaseElements(pArray, &pPending);
        FreeArray(pArray);
    }
}

// Counts the copies of arrays under way on this thread, one per level of a nest.
class CCopyNesting {
public:
    CCopyNesting() { ++s_nDepth; }
    ~CCopyNesting() { --s_nDepth; }
    CCopyNesting(const CCopyNesting&) = delete;
    CCopyNesting& operator=(const CCopyNesting&) = delete;

    static bool TooDeep() { return s_nDepth > SA_MAX_COPY_NESTING; }

private:
    static thread_local unsigned s_nDepth;
};

thread_local unsigned CCopyNesting::s_nDepth = 0;

// Fills the zeroed elements of pDest with copies of those of pSource (same
// shape); on failure the elements copied so far remain for the caller to clear.
HRESULT CopyElements(const SAFEARRAY* pSource, SAFEARRAY* pDest, std::size_t nBytes)
{
    FORMULA_ASSERT(pSource->cDims == pDest->cDims && pSource->cbElements == pDest->cbElements &&
                   (pSource->fFeatures & FADF_TYPE_FEATURES) == (pDest->fFeatures & FADF_TYPE_FEATURES));
    if (nBytes == 0)
        return S_OK;
    const std::size_t nCount = nBytes / pSource->cbElements;
    if (pSource->fFeatures & FADF_BSTR) {
        const auto* pFrom = static_cast<const BSTR*>(pSource->pvData);
        auto* pTo = static_cast<BSTR*>(pDest->pvData);
        for (std::size_t i = 0; i < nCount; ++i) {
            if (pFrom[i] == nullptr)
                continue;
            pTo[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(pFrom[i]), SysStringByteLen(pFrom[i]));
            if (pTo[i] == nullptr)
                return E_OUTOFMEMORY;
        }
    } else if (pSource->fFeatures & FADF_VARIANT) {
        const auto* pFrom = static_cast<const VARIANT*>(pSource->pvData);
        auto* pTo = static_cast<VARIANT*>(pDest->pvData);
        for (std::size_t i = 0; i < nCount; ++i) {
            const HRESULT hr = VariantCopy(&pTo[i], &pFrom[i]);
            if (FAILED(hr))
                return hr;
        }
    } else {
        std::memcpy(pDest->pvData, pSource->pvData, nBytes);
        if (pSource->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            auto* pObjects = static_cast<IUnknown**>(pDest->pvData);
            for (std::size_t i = 0; i < nCount; ++i) {
                if (pObjects[i] != nullptr)
                    pObjects[i]->AddRef();
            }
        }
    }
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    const std::size_t nElementBytes = VarTypeSize(vt);
    if (rgsabound == nullptr || cDims == 0 || cDims > 0xFFFF || nElementBytes == 0)
        return nullptr;
    SAFEARRAY* psa = AllocDescriptor(cDims, vt, FeaturesOf(vt), static_cast<ULONG>(nElementBytes));
    if (psa == nullptr)
        return nullptr;
    for (UINT i = 0; i < cDims; ++i)
        Bounds(psa)[cDims - 1 - i] = rgsabound[i];
    if (FAILED(AllocData(psa))) {
        FreeArray(psa);
        return nullptr;
    }
    return psa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    DestroyNest(psa);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == nullptr || ppvData == nullptr)
        return E_INVALIDARG;
    if (psa->cLocks >= SA_MAX_LOCKS)
        return E_UNEXPECTED;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == nullptr || plUbound == nullptr)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = Bounds(psa)[psa->cDims - nDim];
    // Computed wide, then wrapped to 32 bits as the published function does.
    const std::int64_t nUpper = std::int64_t{bound.lLbound} + bound.cElements - 1;
    *plUbound = static_cast<LONG>(static_cast<std::uint32_t>(nUpper));
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == nullptr || plLbound == nullptr)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = Bounds(psa)[psa->cDims - nDim].lLbound;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa != nullptr ? psa->cDims : 0;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr)
        return S_OK;
    if (psa->cDims == 0 || psa->cbElements == 0)
        return E_INVALIDARG;
    const CCopyNesting nesting;
    if (CCopyNesting::TooDeep())
        return E_OUTOFMEMORY;
    std::size_t nBytes = 0;
    if (!DataBytes(psa, nBytes))
        return E_OUTOFMEMORY;
    const USHORT fFeatures = psa->fFeatures & FADF_TYPE_FEATURES;
    const VARTYPE vt = (fFeatures & FADF_HAVEVARTYPE) ? StoredVarType(psa) : VARTYPE{VT_EMPTY};
    SAFEARRAY* pCopy = AllocDescriptor(psa->cDims, vt, fFeatures, psa->cbElements);
    if (pCopy == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(Bounds(pCopy), Bounds(psa), psa->cDims * sizeof(SAFEARRAYBOUND));
    HRESULT hr = AllocData(pCopy);
    if (SUCCEEDED(hr))
        hr = CopyElements(psa, pCopy, nBytes);
    if (FAILED(hr)) {
        SafeArrayDestroy(pCopy);
        return hr;
    }
    *ppsaOut = pCopy;
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr)
        return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE)
        *pvt = StoredVarType(psa);
    else if (psa->fFeatures & FADF_BSTR)
        *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_UNKNOWN)
        *pvt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_DISPATCH)
        *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_VARIANT)
        *pvt = VT_VARIANT;
    else
        return E_INVALIDARG;
    return S_OK;
}
