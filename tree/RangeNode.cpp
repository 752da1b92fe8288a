// A range evaluates to a fresh one-dimensional array of VARIANTs, one element
// per cell, lower bound 0.
//
// Every walk over the cells takes them in order through the child
// enumeration, a plain cell read as its variable node would read (its entry's
// name and value), a node cell through its node; no walk that only reads
// makes a node. Evaluation and the aggregates read the cells here, in loops
// of their own.
//
// This is the hot path of an aggregate over a long range (sum(A1:A1000000)),
// so the loop allocates nothing of its own: each cell's value is constructed
// straight into its array element. A CValue has exactly the layout of a
// VARIANT and the elements start out VT_EMPTY, so constructing a CValue in an
// element's storage hands the value's bits to the array without a copy; the
// array releases them later like any element. If a cell's evaluation throws,
// the guard gives up the access and destroys the array with the elements
// filled so far before the error moves on.
#include "tree/RangeNode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "builtins/Aggregate.h"
#include "platform/Assert.h"
#include "tree/VariableNode.h"
#include "variables/VariableEntry.h"

static_assert(std::is_standard_layout_v<CValue> && sizeof(CValue) == sizeof(VARIANT) &&
                  alignof(CValue) == alignof(VARIANT),
              "a CValue is built in place in a VARIANT array element");

namespace {

// Owns an array under construction: gives up the data access and destroys the
// array unless Release hands it on.
class CArrayGuard {
public:
    explicit CArrayGuard(SAFEARRAY* pArray) : m_pArray(pArray) {}
    ~CArrayGuard()
    {
        if (!m_pArray)
            return;
        if (m_bAccessed)
            SafeArrayUnaccessData(m_pArray);
        SafeArrayDestroy(m_pArray);
    }
    CArrayGuard(const CArrayGuard&) = delete;
    CArrayGuard& operator=(const CArrayGuard&) = delete;

    // The element storage, or null when access fails.
    VARIANT* Access()
    {
        void* pData = nullptr;
        if (FAILED(SafeArrayAccessData(m_pArray, &pData)))
            return nullptr;
        m_bAccessed = true;
        return static_cast<VARIANT*>(pData);
    }

    // Gives up the access and hands the array to the caller.
    SAFEARRAY* Release()
    {
        if (m_bAccessed)
            SafeArrayUnaccessData(m_pArray);
        m_bAccessed = false;
        SAFEARRAY* pArray = m_pArray;
        m_pArray = nullptr;
        return pArray;
    }

private:
    SAFEARRAY* m_pArray;
    bool m_bAccessed = false;
};

}  // namespace

CRangeNode::CRangeNode(const CString& strText) : CExprNode(NODE_RANGE), m_strText(strText) {}

// The text only: the cells are children, and sharing them would make two
// nodes own them.
std::unique_ptr<CExprNode> CRangeNode::CopyNode() const
{
    return std::make_unique<CRangeNode>(m_strText);
}

// The copy's plain cells name the same entries; each node is cloned, and a
// node whose clone cannot be made leaves its cell empty in the copy.
std::unique_ptr<CExprNode> CRangeNode::CloneTree() const
{
    auto pCopy = std::make_unique<CRangeNode>(m_strText);
    pCopy->m_entries = m_entries;
    pCopy->m_runs = m_runs;
    if (!m_nodes.empty()) {
        pCopy->m_nodes.resize(m_nodes.size());
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            if (m_nodes[i])
                pCopy->m_nodes[i] = m_nodes[i]->CloneTree();
        }
    }
    return pCopy;
}

// VT_ARRAY | VT_VARIANT with one element per cell (an empty cell leaves its
// element empty); an empty value when the array cannot be made or reached.
CValue CRangeNode::Evaluate(int nAngleMode) const
{
    const std::size_t nCells = m_entries.size();
    if (nCells > std::numeric_limits<ULONG>::max())
        return CValue();
    SAFEARRAYBOUND bound;
    bound.cElements = static_cast<ULONG>(nCells);
    bound.lLbound = 0;
    SAFEARRAY* pArray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!pArray)
        return CValue();
    CArrayGuard guard(pArray);
    VARIANT* pElements = guard.Access();
    if (!pElements)
        return CValue();

    for (std::size_t i = 0; i < nCells; ++i) {
        if (const CVariableEntry* pEntry = m_entries[i]) {
            ::new (static_cast<void*>(pElements + i)) CValue(pEntry->m_value);
            continue;
        }
        const CExprNode* pCell = GetCellNode(i);
        if (!pCell)
            continue;
        // A node that is a variable is read straight from its entry, as its
        // own Evaluate would, without the virtual call.
        if (pCell->GetKind() == NODE_VARIABLE) {
            if (const CVariableEntry* pEntry = static_cast<const CVariableNode*>(pCell)->GetVariable())
                ::new (static_cast<void*>(pElements + i)) CValue(pEntry->m_value);
            continue;
        }
        ::new (static_cast<void*>(pElements + i)) CValue(pCell->Evaluate(nAngleMode));
    }

    VARIANT result;
    VariantInit(&result);
    result.vt = VT_ARRAY | VT_VARIANT;
    result.parray = guard.Release();
    CValue value;
    value.Attach(result);
    return value;
}

std::unique_ptr<CExprNode>& CRangeNode::NodeSlot(std::size_t nIndex)
{
    if (m_nodes.empty())
        m_nodes.resize(m_entries.size());
    return m_nodes[nIndex];
}

void CRangeNode::SetCellNode(std::size_t nIndex, std::unique_ptr<CExprNode> pNode)
{
    NodeSlot(nIndex) = std::move(pNode);
    m_entries[nIndex] = nullptr;
    m_runs.clear();
}

// Any cell that refers to the name makes the whole range refer to it. The
// cells are read through this class's own enumeration, without a virtual
// call each.
EReference CRangeNode::FindReference(std::string_view strName) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (CRangeNode::GetChild(i).FindReference(strName) != REF_NONE)
            return REF_BOTH;
    }
    return REF_NONE;
}

void CRangeNode::BindCell(std::size_t nIndex, CVariableEntry* pEntry)
{
    const CVariableEntry* pOld = m_entries[nIndex];
    FORMULA_ASSERT(pOld != nullptr);
    if (pEntry && pEntry->GetName() == pOld->GetName()) {
        m_entries[nIndex] = pEntry;
        m_runs.clear();
    } else
        SetCellNode(nIndex, std::make_unique<CVariableNode>(pOld->GetName(), pEntry));
}

void CRangeNode::Accumulate(CAggregate& aggregate, int nAngleMode) const
{
    // Runs of plain cells holding doubles go to the aggregate in one loop;
    // any other cell is read as Evaluate's element would be. Inside a noted
    // run the entries are read where they lie, one after another, which the
    // processor's prefetching follows; elsewhere through the cells' pointers,
    // the entries fetched 32 cells ahead as well, which still gains a little
    // once a range outgrows the caches.
    constexpr std::size_t PREFETCH_DISTANCE = 32;
    static const VARIANT s_empty{};
    const std::size_t nCells = m_entries.size();
    CVariableEntry* const* const pEntries = m_entries.data();
    const auto readEntry = [](const CVariableEntry& entry, double& d) {
        if (entry.m_value.GetType() != VT_R8)
            return false;
        d = entry.m_value.GetVariant().dblVal;
        return true;
    };
    std::size_t nRun = 0;
    std::size_t i = 0;
    while (i < nCells) {
        while (nRun < m_runs.size() && m_runs[nRun].nStart + m_runs[nRun].nCount <= i)
            ++nRun;
        if (nRun < m_runs.size() && m_runs[nRun].nStart <= i) {
            const std::size_t nEnd = m_runs[nRun].nStart + m_runs[nRun].nCount;
            i += aggregate.AddDoubles(nEnd - i, [pRun = pEntries[i], &readEntry](std::size_t k, double& d) {
                return readEntry(pRun[k], d);
            });
            if (i == nEnd)
                continue;
        } else {
            const std::size_t nEnd = nRun < m_runs.size() ? m_runs[nRun].nStart : nCells;
            i += aggregate.AddDoubles(nEnd - i, [pRun = pEntries + i, nLeft = nEnd - i, &readEntry](std::size_t k,
                                                                                               double& d) {
                if (k + PREFETCH_DISTANCE < nLeft && pRun[k + PREFETCH_DISTANCE])
                    __builtin_prefetch(&pRun[k + PREFETCH_DISTANCE]->m_value);
                return pRun[k] != nullptr && readEntry(*pRun[k], d);
            });
            if (i == nEnd)
                continue;
        }
        if (const CVariableEntry* pEntry = pEntries[i]) {
            aggregate.Add(pEntry->m_value.GetVariant());
        } else if (const CExprNode* pCell = GetCellNode(i)) {
            if (pCell->GetKind() == NODE_VARIABLE) {
                const CVariableEntry* pVariable = static_cast<const CVariableNode&>(*pCell).GetVariable();
                aggregate.Add(pVariable ? pVariable->m_value.GetVariant() : s_empty);
            } else {
                aggregate.Add(pCell->Evaluate(nAngleMode).GetVariant());
            }
        } else {
            aggregate.Add(s_empty);
        }
        ++i;
    }
}

// A run is a stretch of plain cells whose entries are consecutive cells of
// one block: each entry one place after the last in its block, and at the
// address after it. The place tells a block's last cell from the first of a
// block that might happen to follow it in memory.
void CRangeNode::NoteRuns()
{
    const std::size_t nCells = m_entries.size();
    std::size_t i = 0;
    while (i < nCells) {
        const CVariableEntry* const pFirst = m_entries[i];
        std::size_t nEnd = i + 1;
        if (pFirst != nullptr && pFirst->IsBlockCell()) {
            const auto nFirstAddress = reinterpret_cast<std::uintptr_t>(pFirst);
            while (nEnd < nCells && m_entries[nEnd] != nullptr &&
                   m_entries[nEnd]->GetBlockPlace() == pFirst->GetBlockPlace() + (nEnd - i) &&
                   reinterpret_cast<std::uintptr_t>(m_entries[nEnd]) ==
                       nFirstAddress + (nEnd - i) * sizeof(CVariableEntry))
                ++nEnd;
            if (nEnd - i >= RUN_MIN_CELLS)
                m_runs.push_back(CELL_RUN{i, nEnd - i});
        }
        i = nEnd;
    }
}

void CRangeNode::SetPlainCells(std::vector<CVariableEntry*> entries)
{
    m_entries = std::move(entries);
    m_nodes.clear();
    m_runs.clear();
    NoteRuns();
}

// A cell without an entry is a node from the start: it is named by no entry.
void CRangeNode::AddCell(CVariableEntry* pEntry)
{
    std::unique_ptr<CExprNode> pNode;
    if (!pEntry)
        pNode = std::make_unique<CVariableNode>(CString(), nullptr);
    m_entries.push_back(pEntry);
    try {
        if (!m_nodes.empty())
            m_nodes.emplace_back();
        else if (pNode)
            m_nodes.resize(m_entries.size());
    } catch (...) {
        m_entries.pop_back();
        throw;
    }
    if (pNode)
        m_nodes.back() = std::move(pNode);
}

void CRangeNode::DeleteCells()
{
    m_runs.clear();
    std::fill(m_entries.begin(), m_entries.end(), nullptr);
    m_nodes.clear();
    m_nodes.shrink_to_fit();
}
