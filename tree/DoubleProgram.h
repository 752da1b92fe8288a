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
// The program is the code that runs, made in one walk of the tree: the top
// of the stack lives in a register rather than in memory, an operation reads
// the operands that are variables or numbers itself, and an operator whose
// right operand is computed from such operands computes it itself, so that
// a * b + c / d - sqrt(e) runs as "mul a b; add (div c d); sub (sqrt e);
// end", four dispatches for ten instructions. A jump to the end is the end
// itself. Each code stands for a run of the plain postfix sequence, one
// instruction per node, which ListInstructions gives back from the code
// (GetListing shows it).
// Fusing changes no order: the left operand is still computed first, a
// variable is still read, and its type checked, before anything the plain
// sequence does after reading it, and every check of an operation is made
// where the plain sequence makes it.
//
// The program refers to the tree's variable entries without owning them: it
// must be rebuilt or cleared whenever the tree or its bindings change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "values/Text.h"

class CExprNode;
class CVariableEntry;

class CDoubleProgram {
public:
    // Compiles pExpression; false, leaving the program empty, when some node
    // of the tree cannot be computed on doubles alone.
    bool Build(const CExprNode* pExpression);
    // How BuildExcluding came out.
    enum EBuildOutcome : std::int32_t {
        BUILD_DONE,        // the program is built, and no variable of the tree has the name
        BUILD_IMPOSSIBLE,  // as Build's false; the name may still occur in the tree
        BUILD_READS_NAME,  // a variable of the tree has the name; the program is left empty
    };
    // Build for the expression of a statement that must not read its own
    // target: the walk that builds the program also looks for a variable
    // named strName (ASCII case folded), so that the statement's check for
    // self-reference needs no walk of its own unless the build fails.
    EBuildOutcome BuildExcluding(const CExprNode* pExpression, std::string_view strName);
    void Clear();
    bool IsEmpty() const { return m_code.IsEmpty(); }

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

    // What runs. An operation that combines two values comes in six forms,
    // named by where its left and right operands come from: P the value
    // popped from the stack, A the top (kept in a register), V a variable, C
    // a number. The power has its group, every other two-operand builtin
    // shares the BINARY one. The forms whose operands are both read from the code (VV, VC,
    // CV) push the top first, as the plain sequence's two pushes would; the
    // others leave the result on top. The tests (TEST_*) pop what they
    // compare and go to the target unless the comparison holds. CODE_END
    // gives the top as the value.
    //
    // The fused codes that follow CODE_END combine the top with a right
    // operand computed from operands read from the code, where the plain
    // forms would push the top, compute that operand on it and pop: "a +
    // c / d" runs as one code instead of two, with nothing stored. Their outer
    // operation is one of the four operators (OUTER_*), the inner one of
    // FUSED_INNER_COUNT kinds: the four operators and the power in the forms
    // VV, VC and CV, three each, then the square root, the prefix minus, the
    // absolute value, the sine and the cosine of a variable. FusedCode numbers
    // them.
    // ORDER ECode forms: FORM_* below follows the six forms of each group.
    enum ECode : std::int16_t {
        CODE_ADD_PA, CODE_ADD_AV, CODE_ADD_AC, CODE_ADD_VV, CODE_ADD_VC, CODE_ADD_CV,
        CODE_SUBTRACT_PA, CODE_SUBTRACT_AV, CODE_SUBTRACT_AC, CODE_SUBTRACT_VV, CODE_SUBTRACT_VC, CODE_SUBTRACT_CV,
        CODE_MULTIPLY_PA, CODE_MULTIPLY_AV, CODE_MULTIPLY_AC, CODE_MULTIPLY_VV, CODE_MULTIPLY_VC, CODE_MULTIPLY_CV,
        CODE_DIVIDE_PA, CODE_DIVIDE_AV, CODE_DIVIDE_AC, CODE_DIVIDE_VV, CODE_DIVIDE_VC, CODE_DIVIDE_CV,
        CODE_POWER_PA, CODE_POWER_AV, CODE_POWER_AC, CODE_POWER_VV, CODE_POWER_VC, CODE_POWER_CV,
        CODE_BINARY_PA, CODE_BINARY_AV, CODE_BINARY_AC, CODE_BINARY_VV, CODE_BINARY_VC, CODE_BINARY_CV,
        CODE_TEST_PA, CODE_TEST_AV, CODE_TEST_AC, CODE_TEST_VV, CODE_TEST_VC, CODE_TEST_CV,
        CODE_PUSH_V,    // push a variable
        CODE_PUSH_C,    // push a number
        CODE_UNARY_A,   // a one-operand builtin of the top
        CODE_UNARY_V,   // push a one-operand builtin of a variable
        CODE_SQRT_A,    // the most frequent one-operand builtins, without
        CODE_SQRT_V,    // a call of ApplyToReals: the square root, the
        CODE_NEGATE_A,  // prefix minus, the absolute value, the sine and
        CODE_NEGATE_V,  // the cosine
        CODE_ABS_A,
        CODE_ABS_V,
        CODE_SIN_A,
        CODE_SIN_V,
        CODE_COS_A,
        CODE_COS_V,
        CODE_JUMP,      // go to the target
        CODE_END,
        CODE_FUSED      // the first fused code
    };
    enum EForm : std::int32_t { FORM_PA, FORM_AV, FORM_AC, FORM_VV, FORM_VC, FORM_CV };
    // ORDER the groups of ECode.
    enum EOuter : std::int32_t { OUTER_ADD, OUTER_SUBTRACT, OUTER_MULTIPLY, OUTER_DIVIDE, OUTER_COUNT };
    // ORDER the unary codes of ECode (their _V forms).
    enum EFusedUnary : std::int32_t { FUSED_SQRT, FUSED_NEGATE, FUSED_ABS, FUSED_SIN, FUSED_COS };
    static constexpr std::int32_t FUSED_INNER_COUNT = 5 * 3 + 5;
    static constexpr std::int32_t CODE_COUNT = CODE_FUSED + OUTER_COUNT * FUSED_INNER_COUNT;
    // The fused code of an outer operation and an inner one: nInner is either
    // 3 * (the inner group, 0 for ADD to 4 for POWER) + (the form - FORM_VV),
    // or 15 + an EFusedUnary.
    static constexpr ECode FusedCode(std::int32_t nOuter, std::int32_t nInner)
    {
        return static_cast<ECode>(CODE_FUSED + nOuter * FUSED_INNER_COUNT + nInner);
    }

    union OPERAND {
        const CVariableEntry* pVariable;  // the V operands
        double dConstant;                 // the C operands
    };
    struct CODE {
        ECode nCode;  // one named above or a fused code
        std::int16_t nBuiltinId;  // CODE_BINARY_*, CODE_UNARY_*, CODE_TEST_*
        std::uint32_t nTarget;    // CODE_TEST_* and CODE_JUMP: an index into the code
        OPERAND first;            // the operands read from the code, in order
        OPERAND second;
    };

    // The plain postfix sequence the code stands for; a jump's target is the
    // index of an instruction, the number of instructions for the end.
    std::vector<INSTRUCTION> ListInstructions() const;

    EBuildOutcome BuildFrom(const CExprNode* pExpression);
    // What a node is as an operand: read from the code (a variable or a
    // number, in operand), computed (LEAF_NONE), or a leaf that makes the
    // program impossible.
    enum ELeaf : std::int32_t { LEAF_NONE, LEAF_VARIABLE, LEAF_CONSTANT, LEAF_FAILED };
    ELeaf ReadLeaf(const CExprNode* pNode, OPERAND& operand);
    // Appends pNode's code; false when the program is impossible.
    bool Emit(const CExprNode* pNode);
    bool EmitUnary(std::int32_t nId, const CExprNode* pOperand);
    // An operation of group nGroup (a CODE_*_PA) on two operands.
    bool EmitBinary(std::int32_t nGroup, std::int32_t nId, const CExprNode* pLeft, const CExprNode* pRight);
    bool EmitConditional(const CExprNode* pCondition, const CExprNode* pThen, const CExprNode* pElse);
    // A leaf pushed on its own.
    void PushLeaf(ELeaf eLeaf, const OPERAND& operand);
    // Appends a code; the next one no longer begins at a jump's target.
    void AppendCode(ECode eCode, std::int32_t nBuiltinId, const OPERAND& first, const OPERAND& second);
    // Notes nPushed values pushed at once, then the stack changed by nStackChange.
    void Grow(std::size_t nPushed, std::ptrdiff_t nStackChange);
    // Fuses the operator of group nGroup (a CODE_*_PA) into the last code
    // when that code computes its right operand; false when it cannot.
    bool FuseIntoLast(std::int32_t nGroup);
    // Ends the code: CODE_END, and a jump to the end made the end itself.
    void FinishCode();
    // The code that the next instruction begins is a jump's target: no code
    // before it may take that instruction in.
    void LandNext()
    {
        m_bLandNext = true;
        m_bJumps = true;
    }

    // A growing array of plain elements that keeps its room from one build
    // to the next. Its append is a compare and a store: a vector's carries
    // its reallocation, and the registers that needs, into every caller.
    template <class T>
    class CBuffer {
    public:
        void Clear() { m_nCount = 0; }
        bool IsEmpty() const { return m_nCount == 0; }
        std::size_t GetCount() const { return m_nCount; }
        const T* GetData() const { return m_pItems.get(); }
        T& operator[](std::size_t nIndex) { return m_pItems[nIndex]; }
        const T& operator[](std::size_t nIndex) const { return m_pItems[nIndex]; }
        void Append(const T& item) { AppendSlot() = item; }
        // The slot of a new last item, for the caller to fill.
        T& AppendSlot()
        {
            if (m_nCount == m_nRoom) [[unlikely]]
                Grow();
            return m_pItems[m_nCount++];
        }
        void DropLast() { --m_nCount; }

    private:
        // Doubles the room (sixteen at first), keeping the items.
        [[gnu::noinline]] void Grow()
        {
            const std::size_t nRoom = m_nRoom == 0 ? 16 : 2 * m_nRoom;
            auto pItems = std::make_unique_for_overwrite<T[]>(nRoom);
            std::copy(m_pItems.get(), m_pItems.get() + m_nCount, pItems.get());
            m_pItems = std::move(pItems);
            m_nRoom = nRoom;
        }

        std::unique_ptr<T[]> m_pItems;
        std::size_t m_nCount = 0;
        std::size_t m_nRoom = 0;
    };

    CBuffer<CODE> m_code;
    std::size_t m_nStackDepth = 0;  // the most doubles on the stack at once
    std::size_t m_nStackNow = 0;    // while building
    // While building: the name no variable may have (BuildExcluding), and
    // whether one had it; whether the next instruction is a jump's target;
    // whether there are jumps.
    std::string_view m_strExcluded;
    bool m_bExcluding = false;
    bool m_bReadsExcluded = false;
    bool m_bLandNext = false;
    bool m_bJumps = false;
};
