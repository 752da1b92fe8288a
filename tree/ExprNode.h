// The node interface of a compiled formula.
//
// A node owns its children (held as unique_ptr, so no child is ever owned
// twice) and refers, without owning, to catalogue entries and variable
// entries. The root of every compiled formula is the assignment builtin: its
// left child is the target's variable node, its right child the expression.
// Node operations raise nothing of their own: a CFormulaError from a builtin's
// evaluation passes through Evaluate (and FindUnsetVariable) unchanged.
//
// A node says what its children are through one enumeration, GetChild: each
// child is a node, or a range's plain cell, which is a variable held as its
// entry alone (CRangeNode). Every walk over the tree (substitution, binding,
// deep copies, the measures, the rebinder, the search for an unset variable,
// the listing of variables) reads children through it, and changes them
// through EditChild, SetChild and BindCell, so a class overrides only what
// it does differently and no walk that only reads makes a node or casts
// away const. The enumeration is by index, so that a walk may keep its own
// stack of (node, next child) rather than recurse. A node's kind is fixed
// when it is made and never changes. Nodes are allocated through CNodeCache,
// which recycles the small blocks of the last tree freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tree/NodeCache.h"
#include "values/Text.h"
#include "values/Value.h"

class CExprNode;
class CVariableEntry;

inline constexpr std::size_t EXPR_SHORT_TEXT_LENGTH = 200;

enum ENodeKind : std::int32_t {
    NODE_NONE = 0,         // a node of no class of the tree (test doubles)
    NODE_BUILTIN = 1,      // CBuiltinNode
    NODE_VARIABLE = 2,     // CVariableNode
    NODE_CONSTANT = 3,     // CConstantNode
    NODE_CONDITIONAL = 4,  // CConditionalNode
    NODE_RANGE = 5,        // CRangeNode
};

// Where a variable occurs below a node (FindReference).
enum EReference : int {
    REF_NONE = 0,   // nowhere
    REF_LEFT = 1,   // only in the first operand (the then-branch)
    REF_SELF = 2,   // the node is that variable
    REF_RIGHT = 3,  // only in the second operand (the else-branch)
    REF_BOTH = 4,   // in both operands, or in a range's cells
};

// One child as a walk sees it: a node, or a plain cell (a variable named as
// its entry is, held as the entry); neither for an empty slot.
struct EXPR_CHILD {
    const CExprNode* pNode;
    CVariableEntry* pCell;

    bool IsEmpty() const { return pNode == nullptr && pCell == nullptr; }
    // Where the variable strName occurs in the child: a plain cell is that
    // variable or none, as its variable node would be.
    EReference FindReference(std::string_view strName) const;
};

class CExprNode {
public:
    explicit CExprNode(ENodeKind eKind = NODE_NONE) : m_eKind(eKind) {}
    virtual ~CExprNode() = default;
    CExprNode(const CExprNode&) = delete;
    CExprNode& operator=(const CExprNode&) = delete;

    // Every node's memory comes from, and goes back to, CNodeCache; a node
    // built in place lives in memory its caller owns.
    static void* operator new(std::size_t nSize) { return CNodeCache::Allocate(nSize); }
    static void operator delete(void* p, std::size_t nSize) noexcept { CNodeCache::Free(p, nSize); }
    static void* operator new(std::size_t, void* pPlace) noexcept { return pPlace; }
    static void operator delete(void*, void*) noexcept {}

    // A new node of the same class with this node's own fields; children are
    // not copied (a node with children comes back without them).
    virtual std::unique_ptr<CExprNode> CopyNode() const = 0;
    // A new deep copy sharing only catalogue and variable entries: CopyNode,
    // then a clone of each child in its slot.
    virtual std::unique_ptr<CExprNode> CloneTree() const;
    virtual CValue Evaluate(int nAngleMode) const = 0;
    // Names compare without regard to ASCII case.
    virtual EReference FindReference(std::string_view strName) const = 0;
    // Replaces every occurrence of the variable below this node by its own
    // deep copy of pReplacement, which stays the caller's.
    virtual void Substitute(std::string_view strName, const CExprNode* pReplacement);
    // Points every variable node of that name below (and at) this node to pEntry.
    virtual void BindVariable(std::string_view strName, CVariableEntry* pEntry);
    virtual CString GetText() const = 0;
    // GetText for a message a person reads in one line: a rendering longer
    // than EXPR_SHORT_TEXT_LENGTH bytes keeps its start, cut between
    // characters, and ends in "...".
    CString GetShortText() const;
    // The first variable in evaluation order whose entry has no value, or
    // empty text (CUnsetSearch, from this node). Follows a conditional only
    // into the branch it selects now.
    CString FindUnsetVariable(int nAngleMode) const;

    ENodeKind GetKind() const { return m_eKind; }

    // The child positions in the class's order (left, right; condition, then,
    // else; the cells), and the child at each: a node, a plain cell, or
    // neither for an empty slot.
    virtual std::size_t GetChildCount() const { return 0; }
    virtual EXPR_CHILD GetChild(std::size_t nIndex) const;
    // The node at child position nIndex, to change it in place; null for an
    // empty slot or a plain cell.
    virtual CExprNode* EditChild(std::size_t nIndex);
    // Puts pChild at position nIndex, destroying what was there; a plain cell
    // becomes a cell that holds the node.
    virtual void SetChild(std::size_t nIndex, std::unique_ptr<CExprNode> pChild);
    // Binds the plain cell at nIndex to pEntry, as BindVariable of its name
    // would bind its variable node; only a class with cells has one.
    virtual void BindCell(std::size_t nIndex, CVariableEntry* pEntry);

    // Calls visit(child) on each child that is not an empty slot, in order.
    template <class TVisit>
    void ForEachChild(TVisit&& visit) const
    {
        const std::size_t nCount = GetChildCount();
        for (std::size_t i = 0; i < nCount; ++i) {
            const EXPR_CHILD child = GetChild(i);
            if (!child.IsEmpty())
                visit(child);
        }
    }

private:
    const ENodeKind m_eKind;
};
