// A named variable: a name in a formula, a formula's target, a range's cell.
//
// Nearly every node spells its name exactly as its entry does (a range's
// cells always), so such a node keeps no copy: it reads the name from the
// entry, which it needs alive anyway to read its value. Only a node spelled
// otherwise (`X` bound to the entry `x`), or bound to no entry, owns its
// text. That keeps a million-cell range's nodes at half their size.
#pragma once

#include <memory>
#include <string_view>

#include "tree/ExprNode.h"
#include "variables/VariableEntry.h"

class CVariableNode : public CExprNode {
public:
    CVariableNode() : CExprNode(NODE_VARIABLE) {}
    CVariableNode(std::string_view strName, CVariableEntry* pVariable);

    std::unique_ptr<CExprNode> CopyNode() const override;
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    void BindVariable(std::string_view strName, CVariableEntry* pEntry) override;
    CString GetText() const override { return CString(GetName()); }
    CString FindUnsetVariable(int nAngleMode) const override;

    std::string_view GetName() const
    {
        if (m_pOwnName)
            return *m_pOwnName;
        return m_pVariable ? m_pVariable->GetName() : std::string_view();
    }
    CVariableEntry* GetVariable() const { return m_pVariable; }

private:
    std::unique_ptr<const CString> m_pOwnName;  // null: the entry's name, or empty without one
    CVariableEntry* m_pVariable = nullptr;
};
