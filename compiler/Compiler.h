// Turns one statement of the formula language into an expression tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "compiler/ParseStack.h"
#include "compiler/TokenSequence.h"
#include "tree/ExprNode.h"
#include "values/Text.h"

class CBuiltinEntry;
class CFormulaEngine;

// The target of a statement written as the assignment word and an expression.
inline constexpr std::string_view COMPILER_DEFAULT_TARGET = "result";

class CCompiler {
public:
    // Compiles for engine: reads its name set, finds and adds its variables.
    explicit CCompiler(CFormulaEngine& engine);
    // Destroys the subtrees of a compile that did not finish.
    ~CCompiler();
    CCompiler(const CCompiler&) = delete;
    CCompiler& operator=(const CCompiler&) = delete;

    // The tree of the statement: the assignment node with the target on the
    // left and the expression on the right; the caller owns it. Throws
    // CFormulaError or CStackUnderflow. Call once per compiler.
    std::unique_ptr<CExprNode> Compile(std::string_view strText);

    // The statement to parse: the text, or the default target and the text
    // when it begins with the assignment word. Throws FERR_SYNTAX for any other
    // head and for unbalanced parentheses.
    CString PrepareStatement(std::string_view strText) const;

private:
    void HandleBuiltin(const CString& strToken, std::string_view strStatement, std::size_t& nPosition);
    void HandleComma();
    void HandleClose();
    void PushName(const CString& strToken);
    void PushNumber(const CString& strToken);
    void PushRange(const CString& strToken);
    void PushOperand(std::unique_ptr<CExprNode> pNode, std::uint32_t nDepth);
    std::unique_ptr<CExprNode> PopOperand(std::uint32_t& nDepth);
    // Pops an operator and its operands and pushes the node that applies it.
    void ReduceTop();
    void CountNodes(std::uint64_t nNodes);

    CFormulaEngine& m_engine;
    CTokenSequence m_sequence;
    CParseStack<const CBuiltinEntry> m_operators;
    CParseStack<CExprNode> m_operands;       // owns what it points to until Compile returns
    std::vector<std::uint32_t> m_depths;     // depth of each operand, in step with m_operands
    std::vector<bool> m_parenHasComma;       // per open parenthesis on m_operators
    std::int32_t m_nPrevId = -1;             // id of the previous catalogue word, -1 after others
    std::uint64_t m_nNodes = 0;
    std::uint64_t m_nCells = 0;
};
