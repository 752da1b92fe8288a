// A cell range such as A1:A5, evaluated as a one-dimensional array of
// VARIANTs with lower bound 0.
//
// Nearly every cell of a range stays what the compiler made it, a variable
// named as its entry is, for the range's whole life. Such a plain cell is kept
// as nothing but its entry's address: no node, no owning pointer, no heap
// block of its own. Only a cell that needs a node gets one: a cell given a
// formula, a cell bound to no entry or spelled otherwise than its entry, and
// a cell that a generic walk asks for through ChildSlot (the node made then
// is the variable node the cell stands for). So each cell is in one of three
// states:
//   plain  m_entries[i] is the entry; no node;
//   node   m_nodes[i] holds the node; m_entries[i] is null;
//   empty  neither (DeleteCells).
// Every operation treats a plain cell exactly as that variable node would be
// treated; an aggregate streams through the entries' values without a
// virtual call or a node to read, and a million-cell range costs one pointer
// per cell besides its entries. Where plain cells name entries that lie side
// by side in one block of the table (as a range's new cells do), the range
// notes the run, and an aggregate reads the run's entries in address order
// without reading their pointers.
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
    void Substitute(std::string_view strName, const CExprNode* pReplacement) override;
    void BindVariable(std::string_view strName, CVariableEntry* pEntry) override;
    CString GetText() const override { return m_strText; }
    CString FindUnsetVariable(int nAngleMode) const override;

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
    std::size_t GetCellCount() const { return m_entries.size(); }
    // The cell as a node; a plain cell gets its node now (see ChildSlot).
    // Null for an empty cell.
    const CExprNode* GetCell(std::size_t nIndex) const;
    CExprNode* GetCell(std::size_t nIndex);

    // Reading the cells without making nodes: the entry of a plain cell (null
    // otherwise), and the node of a cell that has one (null otherwise).
    CVariableEntry* GetPlainCell(std::size_t nIndex) const { return m_entries[nIndex]; }
    const CExprNode* GetCellNode(std::size_t nIndex) const
    {
        return m_nodes.empty() ? nullptr : m_nodes[nIndex].get();
    }
    CExprNode* GetCellNode(std::size_t nIndex) { return m_nodes.empty() ? nullptr : m_nodes[nIndex].get(); }
    // Binds the plain cell nIndex to pEntry, as BindVariable of its name
    // would bind its variable node: the cell keeps its spelling, and gets a
    // node to hold it when pEntry spells the name otherwise.
    void BindPlainCell(std::size_t nIndex, CVariableEntry* pEntry);

protected:
    // Slot nIndex, holding the cell's node: a plain cell's variable node is
    // made here, so that generic walks see nodes as ever.
    std::unique_ptr<CExprNode>* ChildSlot(std::size_t nIndex) override;

private:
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
