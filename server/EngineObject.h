// The automation object that clients hold: IDispatch over one formula engine.
// Clients on several threads may share one object: its calls take turns.
#pragma once

#include <atomic>

#include "engine/FormulaEngine.h"
#include "platform/Assert.h"
#include "platform/BiasedCriticalSection.h"
#include "platform/Platform.h"
#include "server/LastAssignedName.h"

// An engine and the lock that its calls take, handed together to each
// method's call as one address.
class CGuardedEngine {
public:
    // Held for the whole of each engine call: the engine's tree and
    // variables are one thread's at a time. Re-entrant, so a call that
    // reaches this object again on its own thread (an argument's value
    // property) proceeds.
    CBiasedCriticalSection m_lock;

    // The engine, to a thread that holds m_lock.
    CFormulaEngine& Engine()
    {
        FORMULA_ASSERT(m_lock.IsHeldByCaller());
        return m_engine;
    }
    // The name AssignVariable needs no lookup for, to a thread that holds m_lock.
    CLastAssignedName& LastAssigned()
    {
        FORMULA_ASSERT(m_lock.IsHeldByCaller());
        return m_lastAssigned;
    }

private:
    CFormulaEngine m_engine;
    CLastAssignedName m_lastAssigned;
};

class CEngineObject final : public IDispatch {
public:
    CEngineObject() = default;
    ~CEngineObject() = default;
    CEngineObject(const CEngineObject&) = delete;
    CEngineObject& operator=(const CEngineObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // Deletes the object when the last reference goes.
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                     UINT* puArgErr) override;

private:
    std::atomic<ULONG> m_nRefs{0};
    CGuardedEngine m_guarded;
};
