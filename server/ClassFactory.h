// The class object of the engine: creates engine objects for clients and
// counts their server locks.
#pragma once

#include <atomic>

#include "platform/Platform.h"

// {147CA07F-3B20-429C-A351-BA994EDA8F6A}
inline constexpr CLSID ENGINE_CLSID = {0x147CA07F, 0x3B20, 0x429C, {0xA3, 0x51, 0xBA, 0x99, 0x4E, 0xDA, 0x8F, 0x6A}};
inline constexpr const OLECHAR* ENGINE_PROGID = OLESTR("Formula.Engine");

class CClassFactory final : public IClassFactory {
public:
    constexpr CClassFactory() = default;
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

    // Only an available factory is handed out by DllGetClassObject.
    void SetAvailable(bool bAvailable) { m_bAvailable.store(bAvailable, std::memory_order_release); }
    bool IsAvailable() const { return m_bAvailable.load(std::memory_order_acquire); }

private:
    // The process owns the one factory, so references only count: the last
    // Release does not delete it.
    std::atomic<ULONG> m_nRefs{1};
    std::atomic<bool> m_bAvailable{false};
    // The locks clients hold; an unlock without a lock releases nothing, so
    // a careless client cannot cancel the count of a live engine.
    std::atomic<ULONG> m_nLocks{0};
};

extern CClassFactory g_engineFactory;
