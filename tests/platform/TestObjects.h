// Small helpers of the platform tests: texts as BSTRs, and an automation
// object that counts its references and answers its value property. Values
// are described by the tests' one Describe (tests/support/ValueText.h).
#pragma once

#include <string>

#include "platform/AutoVariant.h"
#include "platform/Platform.h"
#include "tests/support/ValueText.h"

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
