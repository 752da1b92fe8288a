// The OLE Automation functions that the system uses, for platforms that lack
// them. Declared with the published names and signatures; the behaviour is the
// published one (en-US coercion rules). Included through Platform.h.
#pragma once

#include <cstring>

#include "platform/OleTypes.h"

// Length-counted UTF-16 strings: a 32-bit byte count precedes the characters,
// which are followed by a NUL. The allocators return a string the caller frees
// with SysFreeString, or null when out of memory; null characters (pch, psz)
// give a zeroed string of the asked length.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
BSTR SysAllocStringByteLen(const char* psz, UINT len);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
// SysStringByteLen and SysStringLen without a call, for the automation
// object's every argument: the byte count lies in the four bytes before the
// characters; a null BSTR is empty.
inline UINT BstrByteLength(BSTR bstr)
{
    if (bstr == nullptr)
        return 0;
    UINT nBytes;
    std::memcpy(&nBytes, reinterpret_cast<const unsigned char*>(bstr) - sizeof(UINT), sizeof(UINT));
    return nBytes;
}
inline UINT BstrLength(BSTR bstr)
{
    return static_cast<UINT>(BstrByteLength(bstr) / sizeof(OLECHAR));
}

void VariantInit(VARIANTARG* pvarg);
// Releases the string, array or object reference the value owns (nothing for
// VT_BYREF); a locked array fails with DISP_E_ARRAYISLOCKED and stays.
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears the destination, then gives it a deep copy; on failure it is left empty.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts to VT_I2, VT_I4, VT_R8, VT_BSTR or the source's own type (a copy);
// the other scalar targets report E_NOTIMPL. A failure leaves the destination
// as it was; source and destination may be the same VARIANT.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// Arrays of any element type and 1 to 65535 dimensions, elements zeroed.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
UINT SafeArrayGetDim(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);

void InitializeCriticalSection(CRITICAL_SECTION* pcs);
void EnterCriticalSection(CRITICAL_SECTION* pcs);
void LeaveCriticalSection(CRITICAL_SECTION* pcs);
void DeleteCriticalSection(CRITICAL_SECTION* pcs);
