// A named variable: a name in a formula, a formula's target, a range's cell.
#pragma once

#include "tree/ExprNode.h"

class CVariableNode : public CExprNode {
public:
    CVariableNode() : CExprNode(NODE_VARIABLE) {}
    CVariableNode(const CString& strName, CVariableEntry* pVariable);

    std::unique_ptr<CExprNode> CopyNode() const override;
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    void BindVariable(std::string_view strName, CVariableEntry* pEntry) override;
    CString GetText() const override { return m_strName; }
    CString FindUnsetVariable(int nAngleMode) const override;

    const CString& GetName() const { return m_strName; }
    CVariableEntry* GetVariable() const { return m_pVariable; }

private:
    CString m_strName;
    CVariableEntry* m_pVariable = nullptr;
};
