// A formula's expression compiled to a sequence of operations on doubles.
//
// Clients calculate the same formula over and over with new numbers, and
// walking the tree moves a whole VARIANT through every node for each of them.
// The program holds the same computation in postfix order over a stack of
// doubles. It is built only for a tree whose every node gives a double when
// its operands are doubles (numbers, variables, the builtins whose traits take
// doubles to a double, and conditionals over a comparison), and it runs only
// while every variable it reads holds a double. Then it gives bit for bit what
// the tree's evaluation gives, with the same errors in the same order, because
// both evaluate operands left first and share the builtins' definition on
// doubles; a test runs the whole formula corpus through both to keep it so.
// In every other case the tree is evaluated.
//
// The program is kept twice. The instructions are the plain postfix sequence,
// one per node (GetListing shows them). What runs is the code made from them:
// the top of the stack lives in a register rather than in memory, and an
// operation whose right operand is a variable or a number reads it itself
// (a + b runs as "push a; add b"), so a formula dispatches about half as
// often. Fusing changes no order: the left operand is still computed first,
// and a variable is still read, and its type checked, where the plain
// sequence would read it.
//
// The program refers to the tree's variable entries without owning them: it
// must be rebuilt or cleared whenever the tree or its bindings change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "values/Text.h"

class CExprNode;
class CVariableEntry;

class CDoubleProgram {
public:
    // Compiles pExpression; false, leaving the program empty, when some node
    // of the tree cannot be computed on doubles alone.
    bool Build(const CExprNode* pExpression);
    void Clear();
    bool IsEmpty() const { return m_code.empty(); }

    // The expression's value when the program is not empty and every variable
    // it reads holds a double: true with the value in dResult. False
    // otherwise, and then the tree must be evaluated: the program stops at the
    // first variable that holds something else, having done only what the
    // tree's evaluation does before it reaches that variable, and nothing the
    // program does has an effect outside it. Throws the CFormulaError that the
    // tree's evaluation would throw.
    bool Run(int nAngleMode, double& dResult) const;

    // The instructions in order, separated by "; ": "var a" and "num 2.5"
    // push, "add", "sub", "mul" and "div" combine the top two, any other
    // builtin is its word ("sqrt", "atan2"; "neg" for the prefix minus),
    // "unless < 7" pops two and goes to instruction 7 (counted from 0) unless
    // the comparison holds, and "goto 9" goes to instruction 9. A target equal
    // to the number of instructions is the end. Empty for an empty program.
    CString GetListing() const;

private:
    // Runs the plain postfix sequence over blocks of rows.
    friend class CColumnProgram;

    enum EOperation : std::int32_t {
        OP_VARIABLE,     // push the variable's double
        OP_CONSTANT,     // push the number
        OP_ADD,          // the four operators on the top two
        OP_SUBTRACT,
        OP_MULTIPLY,
        OP_DIVIDE,
        OP_UNARY,        // a one-operand builtin on the top
        OP_BINARY,       // another two-operand builtin on the top two
        OP_JUMP_UNLESS,  // pop two, compare, go to the target when false
        OP_JUMP          // go to the target
    };

    struct INSTRUCTION {
        EOperation nOperation;
        std::int32_t nBuiltinId;  // OP_UNARY, OP_BINARY, OP_JUMP_UNLESS
        union {
            const CVariableEntry* pVariable;  // OP_VARIABLE
            double dConstant;                 // OP_CONSTANT
            std::size_t nTarget;              // the jumps
        };
    };

    // What runs. CODE_<op>_VARIABLE and CODE_<op>_CONSTANT combine the top
    // with an operand read from the instruction; CODE_UNARY_VARIABLE pushes a
    // one-operand builtin of a variable; CODE_END gives the top as the value.
    enum ECode : std::int32_t {
        CODE_VARIABLE,
        CODE_CONSTANT,
        CODE_ADD,
        CODE_SUBTRACT,
        CODE_MULTIPLY,
        CODE_DIVIDE,
        CODE_UNARY,
        CODE_BINARY,
        CODE_ADD_VARIABLE,
        CODE_SUBTRACT_VARIABLE,
        CODE_MULTIPLY_VARIABLE,
        CODE_DIVIDE_VARIABLE,
        CODE_BINARY_VARIABLE,
        CODE_ADD_CONSTANT,
        CODE_SUBTRACT_CONSTANT,
        CODE_MULTIPLY_CONSTANT,
        CODE_DIVIDE_CONSTANT,
        CODE_BINARY_CONSTANT,
        CODE_UNARY_VARIABLE,
        CODE_JUMP_UNLESS,
        CODE_JUMP,
        CODE_END
    };

    struct CODE {
        ECode nCode;
        std::int32_t nBuiltinId;  // the builtins, CODE_JUMP_UNLESS
        union {
            const CVariableEntry* pVariable;  // the variable forms
            double dConstant;                 // the constant forms
            std::size_t nTarget;              // the jumps: an index into the code
        };
    };

    bool Emit(const CExprNode* pNode);
    bool EmitConditional(const CExprNode* pCondition, const CExprNode* pThen, const CExprNode* pElse);
    void Append(const INSTRUCTION& instruction, std::ptrdiff_t nStackChange);
    // Makes m_code from m_instructions.
    void Generate();
    bool Execute(int nAngleMode, double* pStack, double& dResult) const;

    std::vector<INSTRUCTION> m_instructions;
    std::vector<CODE> m_code;
    std::size_t m_nStackDepth = 0;  // the most doubles on the stack at once
    std::size_t m_nStackNow = 0;    // while building
};
