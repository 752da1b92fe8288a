// The node interface of a compiled formula.
//
// A node owns its children (held as unique_ptr, so no child is ever owned
// twice) and refers, without owning, to catalogue entries and variable
// entries. The root of every compiled formula is the assignment builtin: its
// left child is the target's variable node, its right child the expression.
// Node operations raise nothing of their own: a CFormulaError from a builtin's
// evaluation passes through Evaluate (and FindUnsetVariable) unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "values/Text.h"
#include "values/Value.h"

class CVariableEntry;

constexpr std::int32_t NODE_BUILTIN = 1;      // CBuiltinNode
constexpr std::int32_t NODE_VARIABLE = 2;     // CVariableNode
constexpr std::int32_t NODE_CONSTANT = 3;     // CConstantNode
constexpr std::int32_t NODE_CONDITIONAL = 4;  // CConditionalNode
constexpr std::int32_t NODE_RANGE = 5;        // CRangeNode

// Where a variable occurs below a node (FindReference).
constexpr int REF_NONE = 0;   // nowhere
constexpr int REF_LEFT = 1;   // only in the first operand (the then-branch)
constexpr int REF_SELF = 2;   // the node is that variable
constexpr int REF_RIGHT = 3;  // only in the second operand (the else-branch)
constexpr int REF_BOTH = 4;   // in both operands, or in a range's cells

class CExprNode {
public:
    CExprNode() = default;
    virtual ~CExprNode() = default;
    CExprNode(const CExprNode&) = delete;
    CExprNode& operator=(const CExprNode&) = delete;

    // Copies the other node's kind.
    virtual void AssignNode(const CExprNode& other) { m_nKind = other.m_nKind; }
    // A new node of the same class with this node's own fields; children are
    // not copied (a node with children comes back without them).
    virtual std::unique_ptr<CExprNode> CopyNode() const = 0;
    // A new deep copy sharing only catalogue and variable entries.
    virtual std::unique_ptr<CExprNode> CloneTree() const = 0;
    virtual CValue Evaluate(int nAngleMode) const = 0;
    // One of the REF_ codes; names compare without regard to ASCII case.
    virtual int FindReference(std::string_view strName) const = 0;
    // Replaces every occurrence of the variable below this node by its own
    // deep copy of pReplacement, which stays the caller's.
    virtual void Substitute(std::string_view strName, const CExprNode* pReplacement);
    // Points every variable node of that name below (and at) this node to pEntry.
    virtual void BindVariable(std::string_view strName, CVariableEntry* pEntry);
    virtual CString GetText() const = 0;
    // The first variable in evaluation order whose entry has no value, or
    // empty text. Follows a conditional only into the branch it selects now.
    virtual CString FindUnsetVariable(int nAngleMode) const = 0;

    std::int32_t GetKind() const { return m_nKind; }

protected:
    // Runs the substitution steps on one child slot: a child that is the
    // variable is replaced by a clone, any other child containing it recurses.
    static void SubstituteChild(std::unique_ptr<CExprNode>& pChild, std::string_view strName,
                                const CExprNode* pReplacement);

    std::int32_t m_nKind = 0;
};
