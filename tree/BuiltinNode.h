// An operator or function of the catalogue applied to one or two operands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "builtins/BuiltinEntry.h"
#include "tree/ExprNode.h"

class CFormulaError;

class CBuiltinNode final : public CExprNode {
public:
    CBuiltinNode() : CExprNode(NODE_BUILTIN) {}
    // A node applying pEntry, without operands yet. Inline: a compile makes
    // one for every word of its text.
    explicit CBuiltinNode(const CBuiltinEntry* pEntry)
        : CExprNode(NODE_BUILTIN), m_nBuiltinId(pEntry ? pEntry->m_nId : 0), m_pEntry(pEntry)
    {
    }

    std::unique_ptr<CExprNode> CopyNode() const override;
    // Throws the builtin's CFormulaError with its detail: the failure, the
    // node's short rendering (GetShortText) and its word offset.
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    CString GetText() const override;

    // The 1-based byte offset of the builtin's word in the text the node was
    // compiled from; 0 for a node that comes from no text of the engine's
    // (made by the solver, or copied: a copy may stand in another formula).
    void SetWordOffset(std::size_t nOffset) { m_nWordOffset = static_cast<std::uint32_t>(nOffset); }
    std::size_t GetWordOffset() const { return m_nWordOffset; }

    // Sets the applied entry and copies its id.
    void SetEntry(const CBuiltinEntry* pEntry)
    {
        m_pEntry = pEntry;
        m_nBuiltinId = pEntry ? pEntry->m_nId : 0;
    }
    const CBuiltinEntry* GetEntry() const { return m_pEntry; }
    std::int32_t GetBuiltinId() const { return m_nBuiltinId; }

    // The setters destroy the current child and store the new one.
    void SetLeft(std::unique_ptr<CExprNode> pLeft) { m_pLeft = std::move(pLeft); }
    void SetRight(std::unique_ptr<CExprNode> pRight) { m_pRight = std::move(pRight); }
    const CExprNode* GetLeft() const { return m_pLeft.get(); }
    const CExprNode* GetRight() const { return m_pRight.get(); }
    CExprNode* GetLeft() { return m_pLeft.get(); }
    CExprNode* GetRight() { return m_pRight.get(); }
    // Hands the operand to the caller; the slot becomes empty.
    std::unique_ptr<CExprNode> ReleaseRight() { return std::move(m_pRight); }

    // The children: the left operand, then the right.
    std::size_t GetChildCount() const override { return 2; }
    EXPR_CHILD GetChild(std::size_t nIndex) const override
    {
        return EXPR_CHILD{nIndex == 0 ? m_pLeft.get() : m_pRight.get(), nullptr};
    }
    CExprNode* EditChild(std::size_t nIndex) override { return nIndex == 0 ? m_pLeft.get() : m_pRight.get(); }
    void SetChild(std::size_t nIndex, std::unique_ptr<CExprNode> pChild) override
    {
        (nIndex == 0 ? m_pLeft : m_pRight) = std::move(pChild);
    }

private:
    // Gives an error of this node's application its detail.
    void DescribeFailure(CFormulaError& error) const;

    std::int32_t m_nBuiltinId = 0;
    std::uint32_t m_nWordOffset = 0;  // texts are far below 4 GiB
    const CBuiltinEntry* m_pEntry = nullptr;
    std::unique_ptr<CExprNode> m_pLeft;
    std::unique_ptr<CExprNode> m_pRight;
};
