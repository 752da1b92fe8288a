// Small helpers of the platform tests: texts as BSTRs, a description of a
// VARIANT for failure messages, and an automation object that counts its
// references and answers its value property.
#pragma once

#include <cstdio>
#include <string>

#include "platform/AutoVariant.h"
#include "platform/Platform.h"

inline std::u16string TextOf(BSTR bstr)
{
    return bstr == nullptr ? std::u16string() : std::u16string(bstr, SysStringLen(bstr));
}

// The text as 8-bit characters; anything beyond ASCII shows as '?'.
inline std::string Narrow(const std::u16string& text)
{
    std::string strText;
    for (char16_t c : text)
        strText += c < 0x80 ? static_cast<char>(c) : '?';
    return strText;
}

// "VT_I4 5", "VT_BSTR \"1.5\"", "vt 0x4003" and the like.
inline std::string Describe(const VARIANT& v)
{
    char buffer[96];
    switch (v.vt) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_I1: std::snprintf(buffer, sizeof(buffer), "VT_I1 %d", static_cast<signed char>(v.cVal)); break;
    case VT_UI1: std::snprintf(buffer, sizeof(buffer), "VT_UI1 %u", v.bVal); break;
    case VT_I2: std::snprintf(buffer, sizeof(buffer), "VT_I2 %d", v.iVal); break;
    case VT_UI2: std::snprintf(buffer, sizeof(buffer), "VT_UI2 %u", v.uiVal); break;
    case VT_I4: std::snprintf(buffer, sizeof(buffer), "VT_I4 %d", v.lVal); break;
    case VT_UI4: std::snprintf(buffer, sizeof(buffer), "VT_UI4 %u", v.ulVal); break;
    case VT_INT: std::snprintf(buffer, sizeof(buffer), "VT_INT %d", v.intVal); break;
    case VT_UINT: std::snprintf(buffer, sizeof(buffer), "VT_UINT %u", v.uintVal); break;
    case VT_I8: std::snprintf(buffer, sizeof(buffer), "VT_I8 %lld", static_cast<long long>(v.llVal)); break;
    case VT_UI8: std::snprintf(buffer, sizeof(buffer), "VT_UI8 %llu", static_cast<unsigned long long>(v.ullVal)); break;
    case VT_R4: std::snprintf(buffer, sizeof(buffer), "VT_R4 %.9g", v.fltVal); break;
    case VT_R8: std::snprintf(buffer, sizeof(buffer), "VT_R8 %.17g", v.dblVal); break;
    case VT_DATE: std::snprintf(buffer, sizeof(buffer), "VT_DATE %.17g", v.date); break;
    case VT_CY: std::snprintf(buffer, sizeof(buffer), "VT_CY %lld/10000", static_cast<long long>(v.cyVal.int64)); break;
    case VT_BOOL: std::snprintf(buffer, sizeof(buffer), "VT_BOOL %d", v.boolVal); break;
    case VT_ERROR: std::snprintf(buffer, sizeof(buffer), "VT_ERROR 0x%08X", static_cast<unsigned>(v.scode)); break;
    case VT_DECIMAL:
        std::snprintf(buffer, sizeof(buffer), "VT_DECIMAL %s(%u:%llu)/10^%u", (v.decVal.sign & DECIMAL_NEG) ? "-" : "",
                      v.decVal.Hi32, static_cast<unsigned long long>(v.decVal.Lo64), v.decVal.scale);
        break;
    case VT_BSTR:
        return v.bstrVal == nullptr ? "VT_BSTR null" : "VT_BSTR \"" + Narrow(TextOf(v.bstrVal)) + "\"";
    default: std::snprintf(buffer, sizeof(buffer), "vt 0x%04X", v.vt); break;
    }
    return buffer;
}

// An automation object that counts its references and whose value property
// (DISPID_VALUE, read) is a fixed VARIANT, or fails when it has none.
class CFakeObject : public IDispatch {
public:
    CFakeObject() { VariantInit(&m_value); }
    explicit CFakeObject(const VARIANT& value) : CFakeObject() { VariantCopy(&m_value, &value); }
    ~CFakeObject() { VariantClear(&m_value); }
    CFakeObject(const CFakeObject&) = delete;
    CFakeObject& operator=(const CFakeObject&) = delete;

    ULONG References() const { return m_nReferences; }
    int ValueReads() const { return m_nValueReads; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch)
            return E_NOINTERFACE;
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nReferences; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_nReferences; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO*, UINT*) override
    {
        if (dispIdMember != DISPID_VALUE || !(wFlags & DISPATCH_PROPERTYGET) || m_value.vt == VT_EMPTY)
            return DISP_E_MEMBERNOTFOUND;
        if (pDispParams == nullptr || pDispParams->cArgs != 0 || pVarResult == nullptr)
            return DISP_E_BADPARAMCOUNT;
        ++m_nValueReads;
        return VariantCopy(pVarResult, &m_value);
    }

private:
    VARIANT m_value;
    ULONG m_nReferences = 1;
    int m_nValueReads = 0;
};
