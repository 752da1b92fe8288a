// Turns one statement of the formula language into an expression tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "compiler/ConditionalSplitter.h"
#include "compiler/ParseStack.h"
#include "compiler/TokenSequence.h"
#include "tree/ExprNode.h"
#include "values/Text.h"

class CBuiltinEntry;
class CVariableTable;

// The target of a statement written as the assignment word and an expression.
inline constexpr std::string_view COMPILER_DEFAULT_TARGET = "result";
// Above this many cells named in a text, the text is parsed once without
// building cells before it is compiled, so that a failing one builds none.
inline constexpr std::uint64_t COMPILER_DRY_RUN_CELLS = 1u << 16;

class CCompiler {
public:
    // Compiles under nNameSet; finds the names of the text in variables and
    // adds the new ones there.
    CCompiler(CVariableTable& variables, std::int32_t nNameSet);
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
    // One expression being parsed: the statement, or one piece of a conditional.
    struct CFrame {
        CFrame(std::int32_t nNameSet, std::uint32_t nNesting) : m_nNameSet(nNameSet), m_nNesting(nNesting) {}
        ~CFrame();  // destroys the subtrees of a parse that did not finish
        CFrame(const CFrame&) = delete;
        CFrame& operator=(const CFrame&) = delete;

        CTokenSequence m_sequence;
        CParseStack<const CBuiltinEntry> m_operators;
        CParseStack<CExprNode> m_operands;    // owns what it points to
        std::vector<std::uint32_t> m_depths;  // depth of each operand, in step with m_operands
        std::vector<bool> m_parenHasComma;    // per open parenthesis on m_operators
        std::int32_t m_nPrevId = -1;          // id of the previous catalogue word, -1 after others
        std::int32_t m_nNameSet;
        std::uint32_t m_nNesting;             // conditionals around this expression
    };

    void ReadTokens(std::string_view strStatement);
    // The cells of every token that reads as a range: at least what a parse
    // can build, since each token is parsed once at most.
    std::uint64_t CountNamedCells() const;
    // Parses the tokens read into the statement's tree. In a dry run names
    // and ranges become nodes bound to no variable, ranges get no cells and
    // the table is left alone; limits and errors are found as in a real one.
    std::unique_ptr<CExprNode> ParseStatement();
    void Parse(CFrame& frame, CTokenSpan tokens);
    void HandleBuiltin(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex);
    void HandleConditional(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex);
    std::unique_ptr<CExprNode> CompilePiece(CTokenSpan tokens, std::uint32_t nNesting, std::uint32_t& nDepth);
    void HandleComma(CFrame& frame);
    void HandleClose(CFrame& frame);
    void PushName(CFrame& frame, std::string_view strToken);
    void PushNumber(CFrame& frame, std::string_view strToken);
    void PushRange(CFrame& frame, std::string_view strToken);
    void PushOperand(CFrame& frame, std::unique_ptr<CExprNode> pNode, std::uint32_t nDepth);
    std::unique_ptr<CExprNode> PopOperand(CFrame& frame, std::uint32_t& nDepth);
    // Pops an operator and its operands and pushes the node that applies it.
    void ReduceTop(CFrame& frame);
    void CountNodes(std::uint64_t nNodes);

    CVariableTable& m_variables;
    std::int32_t m_nNameSet;
    std::vector<std::string_view> m_tokens;  // the statement's, up to a quote left open
    bool m_bOpenQuote = false;               // a quoted token without its closing '&' ends m_tokens
    std::uint64_t m_nNodes = 0;              // of the whole text, pieces of conditionals included
    std::uint64_t m_nCells = 0;
    bool m_bDryRun = false;
};
