// A cell range such as A1:A5, evaluated as a one-dimensional array of
// VARIANTs with lower bound 0.
//
// Nearly every cell of a range stays what the compiler made it, a variable
// named as its entry is, for the range's whole life. Such a plain cell is kept
// as nothing but its entry's address: no node, no owning pointer, no heap
// block of its own. Only a cell that needs a node gets one: a cell given a
// formula, and a cell bound to no entry or spelled otherwise than its entry.
// So each cell is in one of three states:
//   plain  m_entries[i] is the entry; no node;
//   node   m_nodes[i] holds the node; m_entries[i] is null;
//   empty  neither (DeleteCells).
// The cells are the range's children: the child enumeration hands a walk a
// plain cell as its entry and a node cell as its node, and every walk treats
// a plain cell exactly as that variable node would be treated. An aggregate
// streams through the entries' values without a virtual call or a node to
// read, and a million-cell range costs one pointer per cell besides its
// entries. Where plain cells name entries that lie side by side in one block
// of the table (as a range's new cells do), the range notes the run, and an
// aggregate reads the run's entries in address order without reading their
// pointers.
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
    // Makes a range without cells hold a plain cell for each entry, in order;
    // none may be null.
    void SetPlainCells(std::vector<CVariableEntry*> entries);
    // Destroys every cell; the slots stay, empty.
    void DeleteCells();
    void ReserveCells(std::size_t nCells) { m_entries.reserve(nCells); }

    // The cells, as children: a plain cell as its entry, a cell with a node
    // as that node, an empty cell as neither.
    std::size_t GetChildCount() const override { return m_entries.size(); }
    EXPR_CHILD GetChild(std::size_t nIndex) const override
    {
        return EXPR_CHILD{m_entries[nIndex] != nullptr ? nullptr : GetCellNode(nIndex), m_entries[nIndex]};
    }
    CExprNode* EditChild(std::size_t nIndex) override { return m_nodes.empty() ? nullptr : m_nodes[nIndex].get(); }
    void SetChild(std::size_t nIndex, std::unique_ptr<CExprNode> pChild) override
    {
        SetCellNode(nIndex, std::move(pChild));
    }
    // The cell keeps its spelling, and gets a node to hold it when pEntry
    // spells the name otherwise.
    void BindCell(std::size_t nIndex, CVariableEntry* pEntry) override;

private:
    // The node of a cell that has one (null otherwise).
    const CExprNode* GetCellNode(std::size_t nIndex) const
    {
        return m_nodes.empty() ? nullptr : m_nodes[nIndex].get();
    }
    // The node slot of cell nIndex; the slots are made on first need.
    std::unique_ptr<CExprNode>& NodeSlot(std::size_t nIndex);
    // Makes cell nIndex a node cell holding pNode.
    void SetCellNode(std::size_t nIndex, std::unique_ptr<CExprNode> pNode);
    // Notes the runs of the plain cells; none is noted yet.
    void NoteRuns();

    // Cells nStart to nStart+nCount-1 are plain and their entries lie side by
    // side in one block, in cell order.
    struct CELL_RUN {
        std::size_t nStart;
        std::size_t nCount;
    };
    // Runs shorter than this are not noted: a run costs more than its cells'
    // pointers then.
    static constexpr std::size_t RUN_MIN_CELLS = 4;

    CString m_strText;
    std::vector<CVariableEntry*> m_entries;            // one per cell; null unless plain
    std::vector<std::unique_ptr<CExprNode>> m_nodes;  // empty, or one per cell
    // In cell order; cleared whenever a cell stops being what its run says.
    std::vector<CELL_RUN> m_runs;
};
