// Length-counted strings. One heap block holds a 32-bit byte count, the
// characters, and a terminating NUL; the BSTR points just past the count, so
// that it reads as an ordinary NUL-terminated UTF-16 string while the count
// keeps embedded NULs and odd byte lengths.
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace {

// The byte count before the characters, as BstrByteLength reads it.
constexpr std::size_t BSTR_PREFIX_BYTES = sizeof(UINT);
// Two NUL bytes end even the odd-length strings on a whole NUL character.
constexpr std::size_t BSTR_SUFFIX_BYTES = 2 * sizeof(OLECHAR);
// Byte counts travel as 32-bit values; larger strings are refused.
constexpr UINT BSTR_MAX_BYTES = 0x7FFFFFF0u;

// A new string of nBytes bytes copied from pData (zeroed when pData is null),
// or null when the size is refused or memory is short.
BSTR AllocBytes(const void* pData, UINT nBytes)
{
    if (nBytes > BSTR_MAX_BYTES)
        return nullptr;
    auto* pBlock = static_cast<unsigned char*>(std::malloc(BSTR_PREFIX_BYTES + nBytes + BSTR_SUFFIX_BYTES));
    if (pBlock == nullptr)
        return nullptr;
    std::memcpy(pBlock, &nBytes, BSTR_PREFIX_BYTES);
    unsigned char* pText = pBlock + BSTR_PREFIX_BYTES;
    if (pData != nullptr)
        std::memcpy(pText, pData, nBytes);
    else
        std::memset(pText, 0, nBytes);
    std::memset(pText + nBytes, 0, BSTR_SUFFIX_BYTES);
    return reinterpret_cast<BSTR>(pText);
}

unsigned char* BlockOf(BSTR bstr)
{
    return reinterpret_cast<unsigned char*>(bstr) - BSTR_PREFIX_BYTES;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr)
        return nullptr;
    std::size_t nLength = 0;
    while (psz[nLength] != 0)
        ++nLength;
    if (nLength > BSTR_MAX_BYTES / sizeof(OLECHAR))
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(nLength));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch)
{
    if (cch > BSTR_MAX_BYTES / sizeof(OLECHAR))
        return nullptr;
    return AllocBytes(pch, static_cast<UINT>(cch * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    return AllocBytes(psz, len);
}

void SysFreeString(BSTR bstr)
{
    if (bstr != nullptr)
        std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr)
{
    return BstrByteLength(bstr);
}

UINT SysStringLen(BSTR bstr)
{
    return BstrLength(bstr);
}
