// A named variable: a name in a formula, a formula's target, a range's cell.
//
// Nearly every node spells its name exactly as its entry does (a range's
// cells always), so such a node keeps no copy: it reads the name from the
// entry, which it needs alive anyway to read its value. Only a node spelled
// otherwise (`X` bound to the entry `x`), or bound to no entry, owns its
// text. That keeps a million-cell range's nodes at half their size.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "tree/ExprNode.h"
#include "variables/VariableEntry.h"

class CVariableNode final : public CExprNode {
public:
    CVariableNode() : CExprNode(NODE_VARIABLE) {}
    // Inline: a compile makes one for every name of its text, nearly always
    // spelled as its entry is, which a short loop tells.
    CVariableNode(std::string_view strName, CVariableEntry* pVariable) : CExprNode(NODE_VARIABLE), m_pVariable(pVariable)
    {
        if (pVariable ? !SameBytes(pVariable->GetName(), strName) : !strName.empty())
            m_pOwnName = OwnName(strName);
    }

    std::unique_ptr<CExprNode> CopyNode() const override;
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    void BindVariable(std::string_view strName, CVariableEntry* pEntry) override;
    CString GetText() const override { return CString(GetName()); }

    std::string_view GetName() const
    {
        if (m_pOwnName)
            return *m_pOwnName;
        return m_pVariable ? m_pVariable->GetName() : std::string_view();
    }
    CVariableEntry* GetVariable() const { return m_pVariable; }

private:
    // Whether the texts are equal byte for byte; names are short, and a loop
    // compares them for less than a call of memcmp.
    static bool SameBytes(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    // A node's own copy of its name; out of line, since nearly every node
    // reads its name from its entry.
    [[gnu::noinline]] static std::unique_ptr<const CString> OwnName(std::string_view strName);

    std::unique_ptr<const CString> m_pOwnName;  // null: the entry's name, or empty without one
    CVariableEntry* m_pVariable = nullptr;
};
