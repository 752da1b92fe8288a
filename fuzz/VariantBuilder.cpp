/*
 * Turns value codes into VARIANTs stored in a deque, so each returned reference stays valid while
 * later values are added. Build reads the code letter, recurses for the codes inside object,
 * array, nest and reference codes up to a depth limit, and stores the result. Objects sit in their
 * own deque and are deleted only after every value is cleared.
 */
#include "fuzz/VariantBuilder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/ScriptReader.h"
#include "values/Text.h"

namespace {

constexpr std::size_t FUZZ_MAX_ELEMENTS = 64;   // elements of one array code
constexpr std::int32_t FUZZ_MAX_NESTING = 1000;  // arrays of one nest code
// Past this depth a code builds an empty VARIANT: nine R codes in a row end in one, whatever
// follows.
constexpr unsigned FUZZ_MAX_CODE_DEPTH = 8;      // codes within codes

// An automation object whose value property (DISPID_VALUE, read) is a fixed
// VARIANT; it counts references but is owned by the builder.
class CValueObject final : public IDispatch {
public:
    explicit CValueObject(const VARIANT& value)
    {
        VariantInit(&m_value);
        VariantCopy(&m_value, &value);
    }
    ~CValueObject() { VariantClear(&m_value); }
    CValueObject(const CValueObject&) = delete;
    CValueObject& operator=(const CValueObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IDispatch))
            return E_NOINTERFACE;
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    // Release never deletes; the builder's m_objects frees the object through DeleteObject
    // whatever the count.
    ULONG STDMETHODCALLTYPE Release() override { return --m_nRefs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo != nullptr)
            *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*,
                                     VARIANT* pVarResult, EXCEPINFO*, UINT*) override
    {
        // Only a read of DISPID_VALUE with a result to fill answers; any other call, a put
        // included, is DISP_E_MEMBERNOTFOUND.
        if (dispIdMember != DISPID_VALUE || (wFlags & DISPATCH_PROPERTYGET) == 0 || pVarResult == nullptr)
            return DISP_E_MEMBERNOTFOUND;
        return VariantCopy(pVarResult, &m_value);
    }

private:
    VARIANT m_value;
    ULONG m_nRefs = 1;
};

void DeleteObject(IDispatch* pObject) { delete static_cast<CValueObject*>(pObject); }

double DoubleOf(std::string_view strText)
{
    // strtod needs a terminated string, which a string_view does not promise; text with no number
    // gives 0.
    const std::string strCopy(strText);
    return std::strtod(strCopy.c_str(), nullptr);
}

std::int64_t Int64Of(std::string_view strText)
{
    const std::string strCopy(strText);
    return std::strtoll(strCopy.c_str(), nullptr, 10);
}

// "<n>:<code>" split into n and the code.
std::int32_t CountAndCode(std::string_view strRest, std::string_view& strCode)
{
    // For "3:i5" this gives 3 and "i5"; without a colon the code is empty and builds an empty
    // VARIANT.
    const std::size_t nColon = strRest.find(':');
    strCode = nColon == std::string_view::npos ? std::string_view() : strRest.substr(nColon + 1);
    return CScriptReader::Number(strRest);
}

// The bytes of the value a typed reference to value points at.
void* DataOf(VARIANT& value)
{
    // A DECIMAL fills the whole VARIANT from its first word, so a reference to it points there;
    // every other type's data starts where llVal lies in the union.
    if (value.vt == VT_DECIMAL)
        return &value.decVal;
    return &value.llVal;
}

}  // namespace

CVariantBuilder::~CVariantBuilder()
{
    // Values are cleared newest first, so a value goes before the ones it was built from; clearing
    // drops the references values hold on objects.
    for (auto it = m_values.rbegin(); it != m_values.rend(); ++it)
        VariantClear(&*it);
    m_values.clear();
    // An object's value may hold an object made before it.
    while (!m_objects.empty())
        m_objects.pop_back();
}

VARIANT& CVariantBuilder::Store(const VARIANT& value)
{
    // The deque's push_back keeps references to earlier elements valid, which R and P codes rely
    // on when they point at a stored value.
    m_values.push_back(value);
    return m_values.back();
}

VARIANT& CVariantBuilder::Blank()
{
    VARIANT value;
    VariantInit(&value);
    // A blank is stored like any value, so whatever a call writes into it is cleared by the
    // destructor.
    return Store(value);
}

VARIANT& CVariantBuilder::Build(std::string_view strCode)
{
    return Build(strCode, 0);
}

VARIANT& CVariantBuilder::Build(std::string_view strCode, unsigned nDepth)
{
    VARIANT value;
    VariantInit(&value);
    if (strCode.empty() || nDepth > FUZZ_MAX_CODE_DEPTH)
        return Store(value);
    // The first letter picks the type and the rest is its text; numbers come through Number,
    // strtod or strtoll, so unreadable text becomes 0.
    const std::string_view strRest = strCode.substr(1);
    switch (strCode[0]) {
    case 'e': break;
    case 'n': value.vt = VT_NULL; break;
    case 'd': value.vt = VT_R8; value.dblVal = DoubleOf(strRest); break;
    case 'r': value.vt = VT_R4; value.fltVal = static_cast<float>(DoubleOf(strRest)); break;
    case 'i': value.vt = VT_I4; value.lVal = CScriptReader::Number(strRest); break;
    // Narrow types keep the low bits of the 32-bit number, so "s70000" gives 4464 and "b300" gives
    // 44.
    case 's': value.vt = VT_I2; value.iVal = static_cast<SHORT>(CScriptReader::Number(strRest)); break;
    case 'c': value.vt = VT_I1; value.cVal = static_cast<CHAR>(CScriptReader::Number(strRest)); break;
    case 'b': value.vt = VT_UI1; value.bVal = static_cast<BYTE>(CScriptReader::Number(strRest)); break;
    case 'w': value.vt = VT_UI2; value.uiVal = static_cast<USHORT>(CScriptReader::Number(strRest)); break;
    case 'u': value.vt = VT_UI4; value.ulVal = static_cast<ULONG>(CScriptReader::Number(strRest)); break;
    case 'l': value.vt = VT_I8; value.llVal = Int64Of(strRest); break;
    case 'q': value.vt = VT_UI8; value.ullVal = static_cast<ULONGLONG>(Int64Of(strRest)); break;
    case 'k': value.vt = VT_INT; value.intVal = CScriptReader::Number(strRest); break;
    case 'K': value.vt = VT_UINT; value.uintVal = static_cast<UINT>(CScriptReader::Number(strRest)); break;
    case 'y': value.vt = VT_CY; value.cyVal.int64 = Int64Of(strRest); break;
    case 'D': value.vt = VT_DATE; value.date = DoubleOf(strRest); break;
    case 'B': value.vt = VT_BOOL; value.boolVal = CScriptReader::Number(strRest) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case 'E': value.vt = VT_ERROR; value.scode = CScriptReader::Number(strRest); break;
    case 'x': {
        // Digits, then an optional ",scale" and "-" for the sign.
        const std::size_t nComma = strRest.find(',');
        value.decVal.Lo64 = static_cast<ULONGLONG>(Int64Of(strRest));
        value.decVal.scale = static_cast<BYTE>(nComma == std::string_view::npos
                                                   ? 0
                                                   : CScriptReader::Number(strRest.substr(nComma + 1)));
        value.decVal.sign = strRest.find('-') != std::string_view::npos ? DECIMAL_NEG : 0;
        value.vt = VT_DECIMAL;  // after the DECIMAL, whose first word it shares
        break;
    }
    case 't':
        value.vt = VT_BSTR;
        value.bstrVal = AllocBstr(strRest);
        break;
    case 'T':
        value.vt = VT_BSTR;
        // The length is rounded down to an even count of bytes, so five bytes make two UTF-16
        // units.
        value.bstrVal = SysAllocStringByteLen(strRest.data(), static_cast<UINT>(strRest.size() & ~std::size_t{1}));
        break;
    case 'N': value.vt = VT_BSTR; value.bstrVal = nullptr; break;
    case 'o':
    case 'U': {
        // The object copies the stored inner value and starts with one reference of its own;
        // AddRef below adds the one this VARIANT holds.
        auto* pObject = new CValueObject(Build(strRest, nDepth + 1));
        m_objects.emplace_back(pObject, DeleteObject);
        value.vt = strCode[0] == 'o' ? VT_DISPATCH : VT_UNKNOWN;
        value.pdispVal = pObject;
        pObject->AddRef();
        break;
    }
    case 'O': value.vt = VT_DISPATCH; value.pdispVal = nullptr; break;
    case 'a': {
        std::string_view strElement;
        const std::int32_t nCount = CountAndCode(strRest, strElement);
        // A negative count gives no elements and others are taken modulo 65, so "a70:d1" makes
        // five elements and "a65:d1" none.
        const std::size_t nElements = nCount < 0 ? 0 : static_cast<std::size_t>(nCount) % (FUZZ_MAX_ELEMENTS + 1);
        SAFEARRAYBOUND bound = {static_cast<ULONG>(nElements), 0};
        SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
        if (psa == nullptr)
            break;
        // The element is built once and stored, then deep-copied into each slot, so every slot
        // holds its own copy.
        const VARIANT& element = Build(strElement, nDepth + 1);
        for (ULONG i = 0; i < bound.cElements; ++i)
            VariantCopy(&static_cast<VARIANT*>(psa->pvData)[i], &element);
        value.vt = VT_ARRAY | VT_VARIANT;
        value.parray = psa;
        break;
    }
    case 'A': {
        std::string_view strInner;
        const std::int32_t nNesting = CountAndCode(strRest, strInner);
        VARIANT nest;
        VariantInit(&nest);
        // The inner value is copied, so the arrays own their innermost value apart from the stored
        // one.
        VariantCopy(&nest, &Build(strInner, nDepth + 1));
        for (std::int32_t i = 0; i < nNesting && i < FUZZ_MAX_NESTING; ++i) {
            SAFEARRAYBOUND bound = {1, 0};
            SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
            if (psa == nullptr)
                break;
            // Each round moves the nest bit by bit into a new one-element array and resets it,
            // passing ownership without a copy; "A2:i7" gives an array holding an array holding I4
            // 7.
            static_cast<VARIANT*>(psa->pvData)[0] = nest;
            VariantInit(&nest);
            nest.vt = VT_ARRAY | VT_VARIANT;
            nest.parray = psa;
        }
        value = nest;
        break;
    }
    case 'R': {
        VARIANT& target = Build(strRest, nDepth + 1);
        value.vt = VT_BYREF | VT_VARIANT;
        // The reference points at the stored target, which lives as long as the builder.
        value.pvarVal = &target;
        break;
    }
    case 'P': {
        VARIANT& target = Build(strRest, nDepth + 1);
        if (target.vt & (VT_BYREF))
            break;
        value.vt = static_cast<VARTYPE>(VT_BYREF | target.vt);
        // An array reference points at the parray field, any other at the data DataOf finds; "Pi5"
        // gives VT_BYREF | VT_I4 pointing at the stored 5.
        value.byref = (target.vt & VT_ARRAY) ? static_cast<void*>(&target.parray) : DataOf(target);
        break;
    }
    // Only the type is set, so the number can name any type, an invalid one included.
    case 'z': value.vt = static_cast<VARTYPE>(CScriptReader::Number(strRest)); break;
    default:
        value.vt = VT_BSTR;
        value.bstrVal = AllocBstr(strCode);
        break;
    }
    return Store(value);
}
