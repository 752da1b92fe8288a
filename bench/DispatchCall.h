// Calls on the automation object as a client makes them: by DISPID, with the
// arguments in DISPPARAMS order (the last argument first).
#pragma once

#include "platform/OleTypes.h"

constexpr DISPID BENCH_DISPID_COMPILE = 1;
constexpr DISPID BENCH_DISPID_ASSIGN = 3;
constexpr DISPID BENCH_DISPID_CALCULATE = 9;

inline HRESULT InvokeMethod(IDispatch& object, DISPID dispid, VARIANT* pArgs, UINT nArgs, VARIANT* pResult)
{
    DISPPARAMS params = {pArgs, nullptr, nArgs, 0};
    return object.Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, pResult, nullptr, nullptr);
}
