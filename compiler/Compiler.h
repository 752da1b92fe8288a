// Turns one statement of the formula language into an expression tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "compiler/ConditionalSplitter.h"
#include "compiler/ParseStack.h"
#include "compiler/Token.h"
#include "compiler/TokenSequence.h"
#include "tree/ExprNode.h"
#include "values/FormulaError.h"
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
    // The same, reading the tokens into tokenRoom, whose content is replaced:
    // a caller that compiles often keeps it from one compile to the next, and
    // an ordinary statement is then read without an allocation.
    CCompiler(CVariableTable& variables, std::int32_t nNameSet, std::vector<CToken>& tokenRoom);
    CCompiler(const CCompiler&) = delete;
    CCompiler& operator=(const CCompiler&) = delete;

    // The tree of the statement: the assignment node with the target on the
    // left and the expression on the right; the caller owns it. Throws
    // CFormulaError, whose detail names the fault and its byte offset in
    // strText, or CStackUnderflow. Call once per compiler. Each builtin node
    // made from a word of the text remembers the word's offset there.
    std::unique_ptr<CExprNode> Compile(std::string_view strText);
    // Throws what Compile would throw for the text, but builds no tree that
    // outlives the call, binds no variable, makes no cell and leaves the
    // table alone. Call once per compiler, instead of Compile.
    void Check(std::string_view strText);

private:
    // The tokens of the statement: those of the text, after the default
    // target when the text begins with the assignment word. Throws
    // FERR_SYNTAX for any other head.
    void PrepareStatement();
    // Throws the first syntax fault of a text whose parentheses do not
    // balance: the one a dry parse meets before the unbalanced parenthesis
    // shows, or unbalanced itself.
    [[noreturn]] void ThrowFirstFault(const CFormulaError& unbalanced);
    // One expression being parsed: the statement, or one piece of a conditional.
    // What the operator stack keeps beside each word. Plain data, so that the
    // stack's cells are not written when a frame is made.
    struct OPERATOR_NOTE {
        std::size_t nWordOffset;  // of the word in the text
        bool bHasComma;           // for an open parenthesis: a comma stood directly inside it
    };
    struct CFrame {
        CFrame(std::int32_t nNameSet, std::uint32_t nNesting) : m_nNameSet(nNameSet), m_nNesting(nNesting) {}
        ~CFrame();  // destroys the subtrees of a parse that did not finish
        CFrame(const CFrame&) = delete;
        CFrame& operator=(const CFrame&) = delete;

        CTokenSequence m_sequence;
        CParseStack<const CBuiltinEntry, OPERATOR_NOTE> m_operatorStack;
        CParseStack<CExprNode> m_operandStack;
        // The stacks, each under its lock for the frame's life. The operands
        // are owned here; an operand's note is its depth.
        CParseStack<const CBuiltinEntry, OPERATOR_NOTE>::CHeld m_operators{m_operatorStack};
        CParseStack<CExprNode>::CHeld m_operands{m_operandStack};
        std::int32_t m_nNameSet;
        std::uint32_t m_nNesting;             // conditionals around this expression
        // What a parse that ends short of operands (CStackUnderflow) or with
        // operands to spare most likely tripped on: the first place where an
        // operand was due and did not come, and the first where two operands
        // met without an operator. Such a parse may still succeed.
        std::optional<CFormulaError> m_missingOperand;
        std::optional<CFormulaError> m_adjacentOperands;
    };

    void ReadTokens(std::string_view strText);
    // The cells of every token that reads as a range: at least what a parse
    // can build, since each token is parsed once at most.
    std::uint64_t CountNamedCells() const;
    // Parses the tokens read into the statement's tree. In a dry run names
    // and ranges become nodes bound to no variable, ranges get no cells and
    // the table is left alone; limits and errors are found as in a real one.
    std::unique_ptr<CExprNode> ParseStatement();
    void Parse(CFrame& frame, CTokenSpan tokens);
    // The word's entry under nNameSet, in an expression inside nNesting
    // conditionals; throws FERR_NOT_AVAILABLE naming the set that has it when
    // only another set does.
    static BUILTIN_LOOKUP LookUpWord(std::int32_t nNameSet, std::uint32_t nNesting, const CToken& token);
    void HandleBuiltin(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex, const CBuiltinEntry* pEntry);
    void HandleConditional(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex);
    // end is the token that follows the piece in the text.
    std::unique_ptr<CExprNode> CompilePiece(CTokenSpan tokens, const CToken& end, std::uint32_t nNesting,
                                            std::uint32_t& nDepth);
    // Reduces what is left on the frame's stacks, turning a lack of operands
    // into the syntax error the parse noted for it.
    void ReduceAll(CFrame& frame, const CToken& end);
    // Notes, before the token is handled, a place where it leaves an
    // operand missing or puts two operands side by side. bEndsExpression:
    // the token is the end, a comma or a closing word.
    void NoteSuspects(CFrame& frame, const CToken& token, bool bEndsExpression, ETokenKind nKind,
                      std::int32_t nClass);
    // The two notes NoteSuspects makes, each the first of its kind.
    [[gnu::cold]] void NoteMissingOperand(CFrame& frame, const CToken& token);
    [[gnu::cold]] void NoteAdjacentOperands(CFrame& frame, const CToken& token);
    void HandleComma(CFrame& frame, const CToken& token);
    void HandleClose(CFrame& frame);
    void PushName(CFrame& frame, std::string_view strToken);
    void PushNumber(CFrame& frame, std::string_view strToken);
    void PushRange(CFrame& frame, const CToken& token);
    void PushOperand(CFrame& frame, std::unique_ptr<CExprNode> pNode, std::uint32_t nDepth);
    std::unique_ptr<CExprNode> PopOperand(CFrame& frame, std::uint32_t& nDepth);
    // Pops an operator and its operands and pushes the node that applies it.
    void ReduceTop(CFrame& frame);
    void CountNodes(std::uint64_t nNodes);
    // A syntax error at the token being parsed.
    [[noreturn]] void ThrowAtCurrent(std::int32_t nCode, CString strMessage) const;
    // FERR_OUT_OF_MEMORY at the token being parsed: the tree would go deeper than its limit.
    [[noreturn]] void ThrowTooDeep() const;
    // FERR_OUT_OF_MEMORY at the token being parsed: the tree would have more nodes than its limit.
    [[noreturn]] void ThrowTooManyNodes() const;

    CVariableTable& m_variables;
    std::int32_t m_nNameSet;
    std::vector<CToken> m_ownTokens;         // m_tokens when the caller gives no room
    std::vector<CToken>& m_tokens;           // the statement's, up to a quote left open
    std::optional<CFormulaError> m_openQuote;  // a quoted token without its closing '&' ends m_tokens
    std::size_t m_nEndOffset = 1;            // one past the text: where the statement ends
    bool m_bBalanced = false;                // the text holds no quote, and its parentheses balance
    // The token being parsed, for errors found below it: one of the tokens
    // being parsed, which outlive it, or none before the first.
    const CToken* m_pCurrent = &NO_TOKEN;
    static constexpr CToken NO_TOKEN{};
    std::uint64_t m_nNodes = 0;              // of the whole text, pieces of conditionals included
    std::uint64_t m_nCells = 0;
    bool m_bDryRun = false;
};
