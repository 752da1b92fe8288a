// A range evaluates to a fresh one-dimensional array of VARIANTs, one element
// per cell, lower bound 0.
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

#include <limits>
#include <new>
#include <type_traits>

#include "builtins/Aggregate.h"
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

// The copy's slots are made here, since CopyNode gives a range without cells.
std::unique_ptr<CExprNode> CRangeNode::CloneTree() const
{
    auto pCopy = std::make_unique<CRangeNode>(m_strText);
    pCopy->m_cells = CloneChildren();
    return pCopy;
}

// VT_ARRAY | VT_VARIANT with one element per slot (an empty slot leaves its
// element empty); an empty value when the array cannot be made or reached.
CValue CRangeNode::Evaluate(int nAngleMode) const
{
    if (m_cells.size() > std::numeric_limits<ULONG>::max())
        return CValue();
    SAFEARRAYBOUND bound;
    bound.cElements = static_cast<ULONG>(m_cells.size());
    bound.lLbound = 0;
    SAFEARRAY* pArray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!pArray)
        return CValue();
    CArrayGuard guard(pArray);
    VARIANT* pElements = guard.Access();
    if (!pElements)
        return CValue();

    const std::size_t nCells = m_cells.size();
    for (std::size_t i = 0; i < nCells; ++i) {
        const CExprNode* pCell = m_cells[i].get();
        if (!pCell)
            continue;
        // A cell that is still a variable is read straight from its entry,
        // as its own Evaluate would, without the virtual call.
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

std::unique_ptr<CExprNode>* CRangeNode::ChildSlot(std::size_t nIndex)
{
    return nIndex < m_cells.size() ? &m_cells[nIndex] : nullptr;
}

EReference CRangeNode::FindReference(std::string_view strName) const
{
    for (const auto& pCell : m_cells) {
        if (pCell && pCell->FindReference(strName) != REF_NONE)
            return REF_BOTH;
    }
    return REF_NONE;
}

void CRangeNode::Accumulate(CAggregate& aggregate, int nAngleMode) const
{
    // The cells and their entries lie anywhere in memory; reading a large
    // range waits on memory, not on arithmetic. So the cells a few steps ahead
    // are fetched early, and the entries of the cells half as far ahead.
    constexpr std::size_t PREFETCH_DISTANCE = 16;
    static const VARIANT s_empty{};
    const std::size_t nCells = m_cells.size();
    for (std::size_t i = 0; i < nCells; ++i) {
        if (i + PREFETCH_DISTANCE < nCells)
            __builtin_prefetch(m_cells[i + PREFETCH_DISTANCE].get());
        if (i + PREFETCH_DISTANCE / 2 < nCells) {
            const CExprNode* pAhead = m_cells[i + PREFETCH_DISTANCE / 2].get();
            if (pAhead && pAhead->GetKind() == NODE_VARIABLE)
                __builtin_prefetch(static_cast<const CVariableNode*>(pAhead)->GetVariable());
        }
        const CExprNode* pCell = m_cells[i].get();
        if (!pCell) {
            aggregate.Add(s_empty);
        } else if (pCell->GetKind() == NODE_VARIABLE) {
            const CVariableEntry* pEntry = static_cast<const CVariableNode&>(*pCell).GetVariable();
            aggregate.Add(pEntry ? pEntry->m_value.GetVariant() : s_empty);
        } else {
            aggregate.Add(pCell->Evaluate(nAngleMode).GetVariant());
        }
    }
}

void CRangeNode::AddCell(CVariableEntry* pEntry)
{
    m_cells.push_back(std::make_unique<CVariableNode>(pEntry ? pEntry->m_strName : CString(), pEntry));
}

void CRangeNode::DeleteCells()
{
    for (auto& pCell : m_cells)
        pCell.reset();
}
