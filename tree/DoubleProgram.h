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
// both evaluate operands left first and compute every builtin, and check the
// rule under which it raises, from its one DOUBLE_FUNCTION in the traits
// table; a test runs the formula corpus and random rows through both (and
// through the column program) to keep it so. In every other case the tree is
// evaluated.
//
// The program is the code that runs, made in one walk of the tree: the top
// of the stack lives in a register rather than in memory, and an operation
// reads the operands that are variables or numbers itself. Each code is one
// line of FORMULA_PROGRAM_CODES below: what it reads, what it computes, and,
// for a fused code, the operator of the top it is fused into, so that
// a * b + c / d - sqrt(e) runs as "multiply_vv a b; add_divide_vv c d;
// subtract_sqrt_v e; end", four dispatches for ten postfix instructions.
// Fusion is a setting of the build (EFusion): without it every operator of
// a computed right operand is a code of its own. A jump to the end is the end
// itself. GetListing shows the codes as they run; ListInstructions gives back
// the plain postfix sequence, one instruction per node, which the column
// program runs. Fusing changes no order: the left operand is still computed
// first, a variable is still read, and its type checked, before anything the
// plain sequence does after reading it, and every check of an operation is
// made where the plain sequence makes it.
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

// Whether a build fuses an operator with the code that computes its right
// operand.
enum EFusion : std::int32_t {
    FUSION_OFF = 0,  // every operation a code of its own
    FUSION_ON = 1,   // the fused codes where they apply
};

// Where a code's operands come from: P the value popped from the stack, A the
// top (kept in a register), V a variable, C a number. The forms whose operands
// are both read from the code (VV, VC, CV), and V and C, push the top first,
// as the plain sequence's pushes would; the others leave the result on top. A
// test pops what it compares and leaves the stack as it was with VV, VC, CV.
enum EProgramForm : std::int32_t {
    FORM_NONE,  // no operand
    FORM_PA,    // the popped value, the top
    FORM_AV,    // the top, a variable
    FORM_AC,    // the top, a number
    FORM_VV,    // a variable, a variable
    FORM_VC,    // a variable, a number
    FORM_CV,    // a number, a variable
    FORM_A,     // the top
    FORM_V,     // a variable
    FORM_C,     // a number
};

// What a code computes. The named operations compute their builtin's
// DOUBLE_FUNCTION in place; BINARY, UNARY and TEST compute the builtin the
// code names through its row.
enum EProgramOperation : std::int32_t {
    OPERATION_NONE,      // a plain code's outer operation
    OPERATION_PUSH,      // push the operand
    OPERATION_ADD,       // the four operators and the power
    OPERATION_SUBTRACT,
    OPERATION_MULTIPLY,
    OPERATION_DIVIDE,
    OPERATION_POWER,
    OPERATION_BINARY,    // any other builtin of two operands
    OPERATION_TEST,      // a comparison; on to the target unless it holds
    OPERATION_UNARY,     // any other builtin of one operand
    OPERATION_SQRT,      // builtins of one operand computed in place
    OPERATION_ABS,
    OPERATION_SIN,
    OPERATION_COS,
    OPERATION_JUMP,      // on to the target
    OPERATION_END,       // the top is the value
};

// The codes, one line each: its name, what it reads (FORM_*), what it
// computes (OPERATION_*), and the operator of the top it is fused into
// (OPERATION_NONE for a plain code). A fused code reads its operands, computes
// its operation on them and then combines the top with that value, where the
// plain codes would push the top, compute the value on it and pop: nothing is
// stored. A builtin with an operation of its own is computed in place, any
// other through its row. Both are kept only where they pay: the fused codes
// and the operations of their own are those that the benchmark's workloads
// run and that save 5% or more on one of them (bench/README.md). The codes
// are numbered in this order.
// clang-format off
#define FORMULA_PROGRAM_CODES(X) \
    X(PUSH_V,               V,    PUSH,     NONE)    /* push a variable */ \
    X(PUSH_C,               C,    PUSH,     NONE)    /* push a number */ \
    X(ADD_PA,               PA,   ADD,      NONE)    /* popped + top */ \
    X(ADD_AV,               AV,   ADD,      NONE)    /* top + variable */ \
    X(ADD_AC,               AC,   ADD,      NONE)    /* top + number */ \
    X(ADD_VV,               VV,   ADD,      NONE)    /* variable + variable */ \
    X(ADD_VC,               VC,   ADD,      NONE)    /* variable + number */ \
    X(ADD_CV,               CV,   ADD,      NONE)    /* number + variable */ \
    X(SUBTRACT_PA,          PA,   SUBTRACT, NONE)    /* popped - top */ \
    X(SUBTRACT_AV,          AV,   SUBTRACT, NONE)    /* top - variable */ \
    X(SUBTRACT_AC,          AC,   SUBTRACT, NONE)    /* top - number */ \
    X(SUBTRACT_VV,          VV,   SUBTRACT, NONE)    /* variable - variable */ \
    X(SUBTRACT_VC,          VC,   SUBTRACT, NONE)    /* variable - number */ \
    X(SUBTRACT_CV,          CV,   SUBTRACT, NONE)    /* number - variable */ \
    X(MULTIPLY_PA,          PA,   MULTIPLY, NONE)    /* popped * top */ \
    X(MULTIPLY_AV,          AV,   MULTIPLY, NONE)    /* top * variable */ \
    X(MULTIPLY_AC,          AC,   MULTIPLY, NONE)    /* top * number */ \
    X(MULTIPLY_VV,          VV,   MULTIPLY, NONE)    /* variable * variable */ \
    X(MULTIPLY_VC,          VC,   MULTIPLY, NONE)    /* variable * number */ \
    X(MULTIPLY_CV,          CV,   MULTIPLY, NONE)    /* number * variable */ \
    X(DIVIDE_PA,            PA,   DIVIDE,   NONE)    /* popped / top */ \
    X(DIVIDE_AV,            AV,   DIVIDE,   NONE)    /* top / variable */ \
    X(DIVIDE_AC,            AC,   DIVIDE,   NONE)    /* top / number */ \
    X(DIVIDE_VV,            VV,   DIVIDE,   NONE)    /* variable / variable */ \
    X(DIVIDE_VC,            VC,   DIVIDE,   NONE)    /* variable / number */ \
    X(DIVIDE_CV,            CV,   DIVIDE,   NONE)    /* number / variable */ \
    X(POWER_PA,             PA,   POWER,    NONE)    /* popped ^ top */ \
    X(POWER_AV,             AV,   POWER,    NONE)    /* top ^ variable */ \
    X(POWER_AC,             AC,   POWER,    NONE)    /* top ^ number */ \
    X(POWER_VV,             VV,   POWER,    NONE)    /* variable ^ variable */ \
    X(POWER_VC,             VC,   POWER,    NONE)    /* variable ^ number */ \
    X(POWER_CV,             CV,   POWER,    NONE)    /* number ^ variable */ \
    X(BINARY_PA,            PA,   BINARY,   NONE)    /* any other builtin of two operands: popped, top */ \
    X(BINARY_AV,            AV,   BINARY,   NONE)    /* any other builtin of two operands: top, variable */ \
    X(BINARY_AC,            AC,   BINARY,   NONE)    /* any other builtin of two operands: top, number */ \
    X(BINARY_VV,            VV,   BINARY,   NONE)    /* any other builtin of two operands: variable, variable */ \
    X(BINARY_VC,            VC,   BINARY,   NONE)    /* any other builtin of two operands: variable, number */ \
    X(BINARY_CV,            CV,   BINARY,   NONE)    /* any other builtin of two operands: number, variable */ \
    X(TEST_PA,              PA,   TEST,     NONE)    /* popped against top; on to the target unless it holds */ \
    X(TEST_AV,              AV,   TEST,     NONE)    /* top against variable; on to the target unless it holds */ \
    X(TEST_AC,              AC,   TEST,     NONE)    /* top against number; on to the target unless it holds */ \
    X(TEST_VV,              VV,   TEST,     NONE)    /* variable against variable; on to the target unless it holds */ \
    X(TEST_VC,              VC,   TEST,     NONE)    /* variable against number; on to the target unless it holds */ \
    X(TEST_CV,              CV,   TEST,     NONE)    /* number against variable; on to the target unless it holds */ \
    X(UNARY_A,              A,    UNARY,    NONE)    /* any other builtin of one operand of the top */ \
    X(UNARY_V,              V,    UNARY,    NONE)    /* any other builtin of one operand of a variable, pushed */ \
    X(SQRT_A,               A,    SQRT,     NONE)    /* square root of the top */ \
    X(SQRT_V,               V,    SQRT,     NONE)    /* square root of a variable, pushed */ \
    X(ABS_A,                A,    ABS,      NONE)    /* absolute value of the top */ \
    X(ABS_V,                V,    ABS,      NONE)    /* absolute value of a variable, pushed */ \
    X(SIN_A,                A,    SIN,      NONE)    /* sine of the top */ \
    X(SIN_V,                V,    SIN,      NONE)    /* sine of a variable, pushed */ \
    X(COS_A,                A,    COS,      NONE)    /* cosine of the top */ \
    X(COS_V,                V,    COS,      NONE)    /* cosine of a variable, pushed */ \
    X(JUMP,                 NONE, JUMP,     NONE)    /* on to the target */ \
    X(END,                  NONE, END,      NONE)    /* the top is the value */ \
    X(ADD_DIVIDE_VV,        VV,   DIVIDE,   ADD)     /* top + (variable / variable) */ \
    X(SUBTRACT_POWER_VC,    VC,   POWER,    SUBTRACT) /* top - (variable ^ number) */ \
    X(SUBTRACT_SQRT_V,      V,    SQRT,     SUBTRACT) /* top - sqrt(variable) */ \
    X(MULTIPLY_SUBTRACT_VV, VV,   SUBTRACT, MULTIPLY) /* top * (variable - variable) */ \
    X(MULTIPLY_COS_V,       V,    COS,      MULTIPLY) /* top * cos(variable) */ \
    X(DIVIDE_ADD_VC,        VC,   ADD,      DIVIDE)  /* top / (variable + number) */
// clang-format on

class CDoubleProgram {
public:
    // Compiles pExpression; false, leaving the program empty, when some node
    // of the tree cannot be computed on doubles alone.
    bool Build(const CExprNode* pExpression, EFusion eFusion = FUSION_ON);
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
    EBuildOutcome BuildExcluding(const CExprNode* pExpression, std::string_view strName,
                                 EFusion eFusion = FUSION_ON);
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

    // The codes in order, separated by "; ", each as its name in lower case
    // followed by what it reads from the code: the builtin's word for a code
    // that names one ("unary_v tan a"), variables by name, numbers in their
    // shortest form, and the index of a jump's target ("test_vv > a b 4";
    // "jump 7"). Empty for an empty program.
    CString GetListing() const;

    // One instruction of the plain postfix sequence, one per node of the tree.
    enum EInstruction : std::int32_t {
        INSTRUCTION_VARIABLE,     // push the variable's double
        INSTRUCTION_CONSTANT,     // push the number
        INSTRUCTION_APPLY,        // the builtin on the top (one operand) or the top two
        INSTRUCTION_JUMP_UNLESS,  // pop two, test them with the builtin, go to the target unless it holds
        INSTRUCTION_JUMP          // go to the target
    };
    struct INSTRUCTION {
        EInstruction nInstruction;
        std::int32_t nBuiltinId;  // INSTRUCTION_APPLY, INSTRUCTION_JUMP_UNLESS
        union {
            const CVariableEntry* pVariable;  // INSTRUCTION_VARIABLE
            double dConstant;                 // INSTRUCTION_CONSTANT
            std::size_t nTarget;              // the jumps: an index of an instruction
        };
    };
    // The plain postfix sequence the code stands for; a jump's target equal
    // to the number of instructions is the end.
    std::vector<INSTRUCTION> ListInstructions() const;

private:
#define FORMULA_PROGRAM_CODE_ENUM(NAME, FORM, OPERATION, OUTER) CODE_##NAME,
    enum ECode : std::int16_t { FORMULA_PROGRAM_CODES(FORMULA_PROGRAM_CODE_ENUM) CODE_COUNT };
#undef FORMULA_PROGRAM_CODE_ENUM

    union OPERAND {
        const CVariableEntry* pVariable;  // the V operands
        double dConstant;                 // the C operands
    };
    struct CODE {
        ECode nCode;
        std::uint16_t nSlot;   // BINARY, UNARY and TEST: the builtin's traits slot
        std::uint32_t nTarget; // TEST and JUMP: an index into the code
        OPERAND first;         // the operands read from the code, in order
        OPERAND second;
    };

    // What Run keeps while it runs, and the body of each line of codes.
    struct RUN_STATE;
    template <EProgramForm eForm, EProgramOperation eOperation, EProgramOperation eOuter>
    struct CCodeRunner;

    EBuildOutcome BuildFrom(const CExprNode* pExpression, EFusion eFusion);
    // What a node is as an operand: read from the code (a variable or a
    // number, in operand), computed (LEAF_NONE), or a leaf that makes the
    // program impossible.
    enum ELeaf : std::int32_t { LEAF_NONE, LEAF_VARIABLE, LEAF_CONSTANT, LEAF_FAILED };
    ELeaf ReadLeaf(const CExprNode* pNode, OPERAND& operand);
    // Appends pNode's code; false when the program is impossible.
    bool Emit(const CExprNode* pNode);
    // The builtin of traits slot nSlot on its operands.
    bool EmitUnary(std::size_t nSlot, const CExprNode* pOperand);
    bool EmitBinary(std::size_t nSlot, const CExprNode* pLeft, const CExprNode* pRight);
    bool EmitConditional(const CExprNode* pCondition, const CExprNode* pThen, const CExprNode* pElse);
    // A leaf pushed on its own.
    void PushLeaf(ELeaf eLeaf, const OPERAND& operand);
    // Appends the plain code of operation eOperation in form eForm, on the
    // builtin of traits slot nSlot for the operations that name one.
    void AppendCode(EProgramOperation eOperation, EProgramForm eForm, std::size_t nSlot, const OPERAND& first,
                    const OPERAND& second);
    void AppendCode(ECode eCode, std::uint16_t nSlot, const OPERAND& first, const OPERAND& second);
    // Notes nPushed values pushed at once, then the stack changed by nStackChange.
    void Grow(std::size_t nPushed, std::ptrdiff_t nStackChange);
    // Fuses the operator eOuter into the last code when that code computes
    // its right operand and a fused code has both; false when it cannot.
    bool FuseIntoLast(EProgramOperation eOuter);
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
    // While building: whether operators are fused; the name no variable may
    // have (BuildExcluding), and whether one had it; whether the next
    // instruction is a jump's target; whether there are jumps.
    bool m_bFuse = true;
    std::string_view m_strExcluded;
    bool m_bExcluding = false;
    bool m_bReadsExcluded = false;
    bool m_bLandNext = false;
    bool m_bJumps = false;
};
