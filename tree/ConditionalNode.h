// The three-way conditional: only the branch its condition selects is evaluated.
#pragma once

#include <memory>

#include "tree/ExprNode.h"

class CConditionalNode : public CExprNode {
public:
    CConditionalNode() : CExprNode(NODE_CONDITIONAL) {}

    std::unique_ptr<CExprNode> CopyNode() const override;
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    CString GetText() const override;

    void SetCondition(std::unique_ptr<CExprNode> p) { m_pCondition = std::move(p); }
    void SetThen(std::unique_ptr<CExprNode> p) { m_pThen = std::move(p); }
    void SetElse(std::unique_ptr<CExprNode> p) { m_pElse = std::move(p); }
    const CExprNode* GetCondition() const { return m_pCondition.get(); }
    const CExprNode* GetThen() const { return m_pThen.get(); }
    const CExprNode* GetElse() const { return m_pElse.get(); }
    CExprNode* GetCondition() { return m_pCondition.get(); }
    CExprNode* GetThen() { return m_pThen.get(); }
    CExprNode* GetElse() { return m_pElse.get(); }
    // The truth of the condition now: its value read as a 32-bit integer.
    // Throws what the condition's evaluation throws.
    bool IsConditionTrue(int nAngleMode) const;

    // The children: the condition, then the two branches.
    std::size_t GetChildCount() const override { return 3; }
    EXPR_CHILD GetChild(std::size_t nIndex) const override { return EXPR_CHILD{Part(nIndex).get(), nullptr}; }
    CExprNode* EditChild(std::size_t nIndex) override { return Part(nIndex).get(); }
    void SetChild(std::size_t nIndex, std::unique_ptr<CExprNode> pChild) override
    {
        Part(nIndex) = std::move(pChild);
    }

private:
    std::unique_ptr<CExprNode>& Part(std::size_t nIndex)
    {
        return nIndex == 0 ? m_pCondition : nIndex == 1 ? m_pThen : m_pElse;
    }
    const std::unique_ptr<CExprNode>& Part(std::size_t nIndex) const
    {
        return nIndex == 0 ? m_pCondition : nIndex == 1 ? m_pThen : m_pElse;
    }

    std::unique_ptr<CExprNode> m_pCondition;
    std::unique_ptr<CExprNode> m_pThen;
    std::unique_ptr<CExprNode> m_pElse;
};
