// The node interface of a compiled formula.
//
// A node owns its children (held as unique_ptr, so no child is ever owned
// twice) and refers, without owning, to catalogue entries and variable
// entries. The root of every compiled formula is the assignment builtin: its
// left child is the target's variable node, its right child the expression.
// Node operations raise nothing of their own: a CFormulaError from a builtin's
// evaluation passes through Evaluate (and FindUnsetVariable) unchanged.
//
// A node says where its children are through one virtual, ChildSlot; every
// walk that treats children alike (substitution, binding, deep copies, the
// search for an unset variable, the measures and the rebinder) goes through
// ForEachChild, so a class overrides only what it does differently. A node's
// kind is fixed when it is made and never changes. Nodes are allocated
// through CNodeCache, which recycles the small blocks of the last tree freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tree/NodeCache.h"
#include "values/Text.h"
#include "values/Value.h"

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
    // empty text. Follows a conditional only into the branch it selects now.
    virtual CString FindUnsetVariable(int nAngleMode) const;

    ENodeKind GetKind() const { return m_eKind; }

    // Calls visit(child) on each present child, in the class's order.
    template <class TVisit>
    void ForEachChild(TVisit&& visit) const
    {
        for (std::size_t i = 0; const std::unique_ptr<CExprNode>* pSlot = ReadSlot(i); ++i) {
            if (*pSlot)
                visit(static_cast<const CExprNode&>(**pSlot));
        }
    }
    template <class TVisit>
    void ForEachChild(TVisit&& visit)
    {
        for (std::size_t i = 0; std::unique_ptr<CExprNode>* pSlot = ChildSlot(i); ++i) {
            if (*pSlot)
                visit(**pSlot);
        }
    }

protected:
    // Child slot nIndex in the class's order (left, right; condition, then,
    // else; the cells), or null past the last. A slot may hold no node.
    virtual std::unique_ptr<CExprNode>* ChildSlot(std::size_t nIndex);

    // A deep copy of every slot, in order; an empty slot gives an empty one.
    std::vector<std::unique_ptr<CExprNode>> CloneChildren() const;
    // ChildSlot for walks that only read.
    const std::unique_ptr<CExprNode>* ReadSlot(std::size_t nIndex) const
    {
        return const_cast<CExprNode*>(this)->ChildSlot(nIndex);
    }

private:
    const ENodeKind m_eKind;
};
