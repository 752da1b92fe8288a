// Builders for trees made by hand, the variables they are bound to, and a
// probe leaf that records when it is evaluated.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinIds.h"
#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/ConstantNode.h"
#include "tree/RangeNode.h"
#include "tree/VariableNode.h"
#include "values/FormulaError.h"
#include "values/Text.h"
#include "variables/VariableEntry.h"

namespace treetest {

// Entries with fixed words and syntax classes, so that expected texts do not
// depend on the catalogue's choice of words. They evaluate by id, as every
// entry does.
struct CTestBuiltins {
    CBuiltinEntry add{BUILTIN_ADD, "+", 2, 10, 1, "-", NAMESET_FIRST, SYNTAX_INFIX};
    CBuiltinEntry multiply{BUILTIN_MULTIPLY, "*", 2, 20, 1, "/", NAMESET_FIRST, SYNTAX_INFIX};
    CBuiltinEntry divide{BUILTIN_DIVIDE, "/", 2, 20, 1, "*", NAMESET_FIRST, SYNTAX_INFIX};
    CBuiltinEntry negate{BUILTIN_NEGATE, "-", 1, 30, 1, "-", NAMESET_FIRST, SYNTAX_INFIX};
    CBuiltinEntry assign{BUILTIN_ASSIGN, "=", 2, 1, 0, "", NAMESET_FIRST, SYNTAX_BARE};
    CBuiltinEntry less{BUILTIN_LESS, "<", 2, 5, 0, "", NAMESET_CONDITION, SYNTAX_INFIX};
    CBuiltinEntry sum{BUILTIN_SUM, "sum", 1, 40, 0, "", NAMESET_FIRST, SYNTAX_FUNCTION};
    CBuiltinEntry atan2{BUILTIN_ATAN2, "atan2", 2, 40, 0, "", NAMESET_FIRST, SYNTAX_FUNCTION};
    CBuiltinEntry random{BUILTIN_RAND, "rnd", 0, 40, 0, "", NAMESET_FIRST, SYNTAX_FUNCTION};
};

// The variables of one test, found by name without regard to case, as an
// engine's table finds them.
class CTestVariables {
public:
    CVariableEntry* operator[](std::string_view strName)
    {
        for (const auto& pEntry : m_entries) {
            if (SameText(pEntry->GetName(), strName))
                return pEntry.get();
        }
        m_entries.push_back(std::make_unique<CVariableEntry>(CString(strName)));
        return m_entries.back().get();
    }

    void Set(std::string_view strName, double dValue)
    {
        CVariableEntry* pEntry = (*this)[strName];
        pEntry->m_value.SetDouble(dValue);
        pEntry->m_bHasValue = 1;
    }

private:
    std::vector<std::unique_ptr<CVariableEntry>> m_entries;
};

using NodePtr = std::unique_ptr<CExprNode>;

inline NodePtr Num(double dValue)
{
    CValue value;
    value.SetDouble(dValue);
    return std::make_unique<CConstantNode>(value);
}

inline NodePtr Op(const CBuiltinEntry& entry, NodePtr pLeft, NodePtr pRight)
{
    auto pNode = std::make_unique<CBuiltinNode>(&entry);
    pNode->SetLeft(std::move(pLeft));
    pNode->SetRight(std::move(pRight));
    return pNode;
}

// A one-operand builtin: the operand is the right child.
inline NodePtr Op(const CBuiltinEntry& entry, NodePtr pOperand)
{
    return Op(entry, nullptr, std::move(pOperand));
}

inline NodePtr If(NodePtr pCondition, NodePtr pThen, NodePtr pElse)
{
    auto pNode = std::make_unique<CConditionalNode>();
    pNode->SetCondition(std::move(pCondition));
    pNode->SetThen(std::move(pThen));
    pNode->SetElse(std::move(pElse));
    return pNode;
}

// A range over the given cells, as the compiler builds it.
inline std::unique_ptr<CRangeNode> Range(const CString& strText,
                                         const std::vector<CVariableEntry*>& cells)
{
    auto pNode = std::make_unique<CRangeNode>(strText);
    pNode->ReserveCells(cells.size());
    for (CVariableEntry* pEntry : cells)
        pNode->AddCell(pEntry);
    return pNode;
}

// A leaf that appends its letter to a shared log when evaluated, then throws
// its error code, or answers its number when the code is FERR_NONE.
class CProbeNode : public CExprNode {
public:
    CProbeNode(std::string& strLog, char chName, double dValue, std::int32_t nError = FERR_NONE)
        : m_pLog(&strLog), m_chName(chName), m_dValue(dValue), m_nError(nError)
    {
    }

    std::unique_ptr<CExprNode> CopyNode() const override
    {
        return std::make_unique<CProbeNode>(*m_pLog, m_chName, m_dValue, m_nError);
    }
    std::unique_ptr<CExprNode> CloneTree() const override { return CopyNode(); }
    CValue Evaluate(int) const override
    {
        *m_pLog += m_chName;
        if (m_nError != FERR_NONE)
            throw CFormulaError(m_nError);
        CValue value;
        value.SetDouble(m_dValue);
        return value;
    }
    EReference FindReference(std::string_view) const override { return REF_NONE; }
    CString GetText() const override { return CString(1, m_chName); }

private:
    std::string* m_pLog;
    char m_chName;
    double m_dValue;
    std::int32_t m_nError;
};

inline NodePtr Probe(std::string& strLog, char chName, double dValue,
                     std::int32_t nError = FERR_NONE)
{
    return std::make_unique<CProbeNode>(strLog, chName, dValue, nError);
}

// Every node of a tree.
inline void CollectNodes(const CExprNode* pNode, std::set<const CExprNode*>& nodes)
{
    if (!pNode)
        return;
    nodes.insert(pNode);
    pNode->ForEachChild([&](const EXPR_CHILD& child) { CollectNodes(child.pNode, nodes); });
}

// The nodes two trees have in common.
inline std::vector<const CExprNode*> SharedNodes(const CExprNode& a, const CExprNode& b)
{
    std::set<const CExprNode*> first;
    std::set<const CExprNode*> second;
    CollectNodes(&a, first);
    CollectNodes(&b, second);
    std::vector<const CExprNode*> shared;
    for (const CExprNode* pNode : first) {
        if (second.count(pNode))
            shared.push_back(pNode);
    }
    return shared;
}

// Trees of one test share its entries and variables.
class CTreeTest : public ::testing::Test {
protected:
    // A variable node bound to the test's variable of that name.
    NodePtr Var(const CString& strName)
    {
        return std::make_unique<CVariableNode>(strName, m_vars[strName]);
    }

    CTestBuiltins m_b;
    CTestVariables m_vars;
};

}  // namespace treetest
