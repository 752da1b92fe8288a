// Fixed-width types, status codes and binary layouts of OLE Automation for
// platforms that lack it. Widths follow the Windows x64 data model: LONG and
// HRESULT are 32 bits even where C++ long is 64. Included through Platform.h.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using DATE = double;

#ifndef TRUE
// Defined only when no earlier header has; a BOOL's TRUE is 1, which is not the automation
// boolean's true below.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// An automation boolean is true with all sixteen bits set, -1 as a VARIANT_BOOL, so comparing it
// with TRUE (1) fails.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
// Success is any non-negative code: S_FALSE (1) succeeds as S_OK (0) does, so test SUCCEEDED
// rather than equality with S_OK.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Status codes (the published values).
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// Each failure code has its top bit set, so the cast to the signed 32-bit HRESULT makes it
// negative, which is what FAILED tests: E_FAIL, 0x80004005, becomes -2147467259.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// Failures of dispatch and of the variant and array functions; VariantClear, for one, reports
// DISP_E_ARRAYISLOCKED for a locked array.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
// Failures of class creation and registration, negative like the others.
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// A VARTYPE's low twelve bits (VT_TYPEMASK) name the base type. VT_ARRAY and VT_BYREF are flags
// above them, so VT_ARRAY | VT_BSTR is 0x2008, and 0x2008 & VT_TYPEMASK gives back VT_BSTR, 8.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    // Both flags lie above VT_TYPEMASK's 0x0FFF, so they never collide with a base type and can be
    // set together.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Features of a SAFEARRAY (fFeatures).
constexpr USHORT FADF_AUTO = 0x0001;
// Single bits, so several combine in one fFeatures word.
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Currency is a 64-bit integer scaled by 10,000, so 1.5 is stored as 15000. Lo and Hi overlay its
// two 32-bit halves.
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
};

// Set in DECIMAL::sign for a negative value; the 96-bit magnitude itself is unsigned.
constexpr BYTE DECIMAL_NEG = 0x80;

// A 96-bit unsigned magnitude (Hi32 above Mid32 and Lo32, or Lo64 for the low 64 bits) divided by
// ten to the power scale: Lo64 = 12345 with scale 2 is 123.45.
struct DECIMAL {
    USHORT wReserved;
    union {
        struct {
            BYTE scale;
            BYTE sign;
        };
        USHORT signscale;
    };
    ULONG Hi32;
    union {
        struct {
            ULONG Lo32;
            ULONG Mid32;
        };
        ULONGLONG Lo64;
    };
};

// One dimension holds cElements indices starting at lLbound, so its last index is lLbound +
// cElements - 1: five elements from 1 end at 5.
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// rgsabound is declared with one bound, so a header for cDims dimensions needs room for cDims
// bounds after it. cbElements is one element's size in bytes.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// Declared ahead only so that VARIANT can hold pointers to them.
struct IUnknown;
struct IDispatch;

// The Windows x64 layout: a type tag, three reserved words and a 16-byte
// union; DECIMAL overlays the whole structure, its first word being the tag.
struct VARIANT {
    union {
        struct {
            // Says which member of the union below is live; reading any other member gives
            // meaningless bytes.
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                // The members share the union's storage. The pvRecord and pRecInfo pair makes it
                // 16 bytes, the largest of them.
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                FLOAT* pfltVal;
                DOUBLE* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                void* byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                struct {
                    void* pvRecord;
                    void* pRecInfo;
                };
            };
        };
        // decVal's wReserved shares its bytes with vt, so storing a whole DECIMAL overwrites the
        // tag: set vt after the decimal, not before.
        DECIMAL decVal;
    };
};
using VARIANTARG = VARIANT;

// The 8-byte header of tag and three reserved words plus the 16-byte union gives 24, with the
// union starting at 8.
static_assert(sizeof(VARIANT) == 24, "VARIANT must have the Windows x64 size");
static_assert(offsetof(VARIANT, lVal) == 8, "the VARIANT union starts at byte 8");
// 2 reserved, 1 scale, 1 sign, 4 Hi32 and 8 Lo64 bytes make 16.
static_assert(sizeof(DECIMAL) == 16, "DECIMAL must have its published size");
// 2 + 2 + 4 + 4 bytes, then 4 of padding so that pvData lies at 16, plus 8 for the pointer and 8
// for one bound, makes 32.
static_assert(sizeof(SAFEARRAY) == 32, "SAFEARRAY must have the Windows x64 size");

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field and stops at the first difference; Data4's eight bytes go one at a time.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
// IIDs and CLSIDs are the same type, so == compares those too.
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// rgvarg holds cArgs arguments, the first cNamedArgs of which are named by the DISPIDs in
// rgdispidNamedArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Error details that Invoke can return with DISP_E_EXCEPTION; pfnDeferredFillIn, when set, fills
// in the rest on request.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// DISPID_VALUE is an object's default member; DISPID_PROPERTYPUT names the new value among a
// property put's named arguments.
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
// Single bits of Invoke's wFlags, so a caller may pass more than one: DISPATCH_METHOD |
// DISPATCH_PROPERTYGET is 3.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

struct ITypeInfo;

// COM interfaces: abstract classes with the published method order and no
// virtual destructor, so that their vtables are laid out as COM's.
struct IUnknown {
    // Sets *ppvObject to the interface riid asks for, or fails with E_NOINTERFACE; AddRef and
    // Release return the new reference count.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// GetIDsOfNames turns member names into the DISPIDs that Invoke then takes.
struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                    LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

struct IClassFactory : IUnknown {
    // Makes an object of the factory's class and returns the riid interface on it; pUnkOuter is
    // the outer object for aggregation, else null.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// The standard interface identifiers.
inline constexpr IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
// QueryInterface implementations compare riid with these through IsEqualGUID or ==.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A re-entrant lock with the Win32 critical-section interface.
struct CRITICAL_SECTION {
    // The std::recursive_mutex that InitializeCriticalSection allocates and DeleteCriticalSection
    // frees, leaving this null.
    void* pLock;
};
