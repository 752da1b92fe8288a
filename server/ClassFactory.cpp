#include "server/ClassFactory.h"

#include <memory>
#include <new>

#include "engine/ObjectCount.h"
#include "server/EngineObject.h"

// Constant-initialised: the factory exists before any code of the library
// runs, whatever order the other static objects are built in.
constinit CClassFactory g_engineFactory;

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef()
{
    return m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CClassFactory::Release()
{
    ULONG nRefs = m_nRefs.load(std::memory_order_relaxed);
    while (nRefs > 1 && !m_nRefs.compare_exchange_weak(nRefs, nRefs - 1, std::memory_order_relaxed)) {
    }
    return nRefs > 1 ? nRefs - 1 : 1;
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    try {
        // The object starts without references; the one QueryInterface adds
        // is the client's, and the object deletes itself at its last Release.
        auto pObject = std::make_unique<CEngineObject>();
        const HRESULT hr = pObject->QueryInterface(riid, ppvObject);
        if (SUCCEEDED(hr))
            pObject.release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        m_nLocks.fetch_add(1, std::memory_order_relaxed);
        CObjectCount::Lock();
        return S_OK;
    }
    ULONG nLocks = m_nLocks.load(std::memory_order_relaxed);
    do {
        if (nLocks == 0)
            return S_OK;
    } while (!m_nLocks.compare_exchange_weak(nLocks, nLocks - 1, std::memory_order_relaxed));
    CObjectCount::Unlock();
    return S_OK;
}
