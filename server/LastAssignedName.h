// The name a client last gave a number to, and the handle of its variable.
//
// A client that recalculates gives one input a new number call after call, by
// the same name. The server keeps that name as it last came, and the handle
// the engine gave for it: the next call that brings the same name, as the
// client's UTF-16 units, is recognised on those units and assigned through
// the handle, without converting the name or asking the engine for it. Any
// other call takes the name as UTF-8 text and asks the engine, which answers
// the name it gave as missing last without a lookup either. A handle goes
// stale when the engine's tree or table changes, and a stale one is simply
// asked for again.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "engine/FormulaEngine.h"
#include "platform/AsciiCase.h"

class CLastAssignedName {
public:
    // AssignVariable of the name spelled by strUnits; narrow() gives the
    // name as UTF-8 text, and is asked only when the units are not the last
    // name's.
    template <class TNarrow>
    BOOL Assign(CFormulaEngine& engine, std::basic_string_view<OLECHAR> strUnits, const VARIANT& value,
                TNarrow&& narrow)
    {
        if (CFormulaEngine::IsNumber(value) && SameAsciiUnits(m_strName, strUnits) &&
            engine.TrySetVariable(m_handle, value)) [[likely]]
            return TRUE;
        return AssignNarrowed(engine, narrow(), value);
    }

private:
    // Assign of another name, or of a value that is no number. Out of line,
    // so that Assign's callers hold only the common case.
    [[gnu::noinline]] BOOL AssignNarrowed(CFormulaEngine& engine, std::string_view strName, const VARIANT& value)
    {
        if (!CFormulaEngine::IsNumber(value))
            return engine.AssignVariable(strName, value);
        const CFormulaEngine::CVariableHandle handle = engine.GetVariableHandle(strName);
        if (handle.IsEmpty())
            return engine.AssignVariable(strName, value);  // refused, and the refusal recorded
        try {
            m_strName.assign(strName);
            m_handle = handle;
        } catch (const std::bad_alloc&) {
            // Without memory for the name the next call asks for it again.
            m_handle = CFormulaEngine::CVariableHandle();
        }
        return engine.SetVariable(handle, value);
    }

    std::string m_strName;
    CFormulaEngine::CVariableHandle m_handle;
};
