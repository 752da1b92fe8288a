// A cell range such as A1:A5: one variable node per cell, evaluated as a
// one-dimensional array of VARIANTs with lower bound 0.
#pragma once

#include <memory>
#include <vector>

#include "tree/ExprNode.h"

class CAggregate;

class CRangeNode : public CExprNode {
public:
    CRangeNode() : CExprNode(NODE_RANGE) {}
    explicit CRangeNode(const CString& strText);

    std::unique_ptr<CExprNode> CopyNode() const override;
    std::unique_ptr<CExprNode> CloneTree() const override;
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    CString GetText() const override { return m_strText; }

    // Feeds the cells' values, in order, to an aggregate: what Evaluate's
    // array would hold, without building it. Errors of a cell pass through.
    void Accumulate(CAggregate& aggregate, int nAngleMode) const;

    // Appends a cell bound to pEntry and named as the entry is.
    void AddCell(CVariableEntry* pEntry);
    // Destroys every cell; the slots stay, empty.
    void DeleteCells();
    void ReserveCells(std::size_t nCells) { m_cells.reserve(nCells); }
    std::size_t GetCellCount() const { return m_cells.size(); }
    const CExprNode* GetCell(std::size_t nIndex) const { return m_cells[nIndex].get(); }
    CExprNode* GetCell(std::size_t nIndex) { return m_cells[nIndex].get(); }

protected:
    std::unique_ptr<CExprNode>* ChildSlot(std::size_t nIndex) override;

private:
    CString m_strText;
    std::vector<std::unique_ptr<CExprNode>> m_cells;
};
