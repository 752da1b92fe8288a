// The 52 rows from which the catalogue is built, the traits the evaluation
// and the solver read for every builtin id, and the rules the compiler and the
// solver rely on, checked while compiling.
//
// Adding a builtin: a row below (its word, operand count, precedence, inverse,
// name sets, syntax class) and a BUILTIN_TRAITS_TABLE row for its id (which
// also says whether it reads an operand at all). A builtin that takes doubles
// to a double names there its value (BuiltinDoubles.h) and the rule under
// which it raises, which the tree, the double program and the column program
// all take from that row; any other builtin is computed in
// CBuiltinEntry::Apply. The checks at the end of this file refuse a row
// without traits, an operand count the traits disagree with, and traits that
// name a property the builtin cannot have.
//
// Precedence, high to low: function words 40, power 30, prefix minus 25,
// multiplication and division 20, addition and subtraction 10, comparisons 5,
// assignment 1, parentheses 0. Words of equal precedence group to the left
// (2^3^2 is 64), and the prefix minus sits below the power (-2^2 is -4) but
// above multiplication. A word that is no single delimiter character cannot
// stand between two operands, because the tokenizer does not cut around it;
// such two-operand builtins are therefore function words (class 2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "builtins/BuiltinDoubles.h"
#include "builtins/BuiltinIds.h"
#include "builtins/DoubleFunction.h"
#include "platform/AsciiCase.h"

struct BUILTIN_ROW {
    std::int32_t nId;
    char szName[12];
    std::int32_t nOperands;
    std::uint32_t nPrecedence;
    std::int32_t bInvertible;
    char szInverse[12];
    std::int32_t nNameSets;
    std::int32_t nSyntaxClass;
};

static_assert(sizeof(BUILTIN_ROW) == 48, "a row has its fixed 48-byte layout");

// clang-format off
inline constexpr BUILTIN_ROW BUILTIN_TABLE[] = {
//    id    word       ops prec inv inverse   name sets          syntax class
    {    1, "+",        2, 10, 1, "-",      NAMESET_USER,      SYNTAX_INFIX},     // addition
    {    2, "-",        2, 10, 1, "+",      NAMESET_USER,      SYNTAX_INFIX},     // subtraction; the minus word finds it first
    {    3, "*",        2, 20, 1, "/",      NAMESET_USER,      SYNTAX_INFIX},     // multiplication
    {    4, "/",        2, 20, 1, "*",      NAMESET_USER,      SYNTAX_INFIX},     // division
    {    5, "=",        2,  1, 0, "",       NAMESET_USER,      SYNTAX_OPENING},   // assignment, head of every formula
    {    6, "-",        1, 25, 1, "-",      NAMESET_USER,      SYNTAX_OPENING},   // prefix minus, reached by id only
    {    7, "recip",    1, 40, 1, "recip",  NAMESET_USER,      SYNTAX_FUNCTION},  // reciprocal
    {    9, "square",   1, 40, 1, "sqrt",   NAMESET_USER,      SYNTAX_FUNCTION},  // square
    {   10, "sqrt",     1, 40, 1, "square", NAMESET_USER,      SYNTAX_FUNCTION},  // square root
    {   11, "acos",     1, 40, 1, "cos",    NAMESET_USER,      SYNTAX_FUNCTION},  // arccosine, in the angle unit
    {   12, "asin",     1, 40, 1, "sin",    NAMESET_USER,      SYNTAX_FUNCTION},  // arcsine, in the angle unit
    {   13, "atan",     1, 40, 1, "tan",    NAMESET_USER,      SYNTAX_FUNCTION},  // arctangent, in the angle unit
    {   14, "exp10",    1, 40, 1, "log",    NAMESET_USER,      SYNTAX_FUNCTION},  // ten to the power
    {   15, "cos",      1, 40, 1, "acos",   NAMESET_USER,      SYNTAX_FUNCTION},  // cosine
    {   16, "sin",      1, 40, 1, "asin",   NAMESET_USER,      SYNTAX_FUNCTION},  // sine
    {   17, "tan",      1, 40, 1, "atan",   NAMESET_USER,      SYNTAX_FUNCTION},  // tangent
    {   18, "log",      1, 40, 1, "exp10",  NAMESET_USER,      SYNTAX_FUNCTION},  // common logarithm
    {   19, "ln",       1, 40, 1, "exp",    NAMESET_USER,      SYNTAX_FUNCTION},  // natural logarithm
    {   20, "exp",      1, 40, 1, "ln",     NAMESET_USER,      SYNTAX_FUNCTION},  // exponential
    {   21, "^",        2, 30, 0, "",       NAMESET_USER,      SYNTAX_INFIX},     // power
    {   22, "fact",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // factorial of the floor
    {   23, "floor",    1, 40, 0, "",       NAMESET_FIRST,     SYNTAX_FUNCTION},  // floor
    {   24, "frac",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // fractional part
    {   26, "bitand",   2, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // bitwise and
    {   27, "bitor",    2, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // bitwise or
    {   28, "bitnot",   1, 40, 1, "bitnot", NAMESET_USER,      SYNTAX_FUNCTION},  // bitwise not
    {   29, "bitxor",   2, 40, 1, "bitxor", NAMESET_USER,      SYNTAX_FUNCTION},  // bitwise exclusive or
    {   30, "mod",      2, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // remainder
    {   31, "shl",      1, 40, 1, "shr",    NAMESET_USER,      SYNTAX_FUNCTION},  // doubling
    {   32, "shr",      1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // halving
    {   33, "abs",      1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // absolute value
    {   34, "ceil",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // ceiling
    {   35, "int",      1, 40, 0, "",       NAMESET_SECOND,    SYNTAX_FUNCTION},  // floor, the spreadsheet word
    {   36, "rand",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // random number
    {   37, "sign",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // sign
    {   38, "trunc",    1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // truncation toward zero
    {   39, "round",    1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // rounding, halves away from zero
    {   40, "sinh",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // hyperbolic sine
    {   41, "cosh",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // hyperbolic cosine
    {   42, "tanh",     1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // hyperbolic tangent
    {   43, "atan2",    2, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // two-argument arctangent, in radians
    { 1000, "(",        1,  0, 0, "",       NAMESET_USER,      SYNTAX_OPENING},   // opening parenthesis
    { 1001, ")",        1,  0, 0, "",       NAMESET_USER,      SYNTAX_CLOSING},   // closing parenthesis
    { 1002, "=",        2,  5, 0, "",       NAMESET_CONDITION, SYNTAX_BARE},      // comparison: equal
    { 1003, "<",        2,  5, 0, "",       NAMESET_CONDITION, SYNTAX_BARE},      // comparison: less
    { 1004, ">",        2,  5, 0, "",       NAMESET_CONDITION, SYNTAX_BARE},      // comparison: greater
    { 1005, "<>",       2,  5, 0, "",       NAMESET_CONDITION, SYNTAX_BARE},      // comparison: not equal
    { 1024, "sum",      1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // sum of an array
    { 1025, "mean",     1, 40, 0, "",       NAMESET_FIRST,     SYNTAX_FUNCTION},  // mean of an array
    { 1025, "average",  1, 40, 0, "",       NAMESET_SECOND,    SYNTAX_FUNCTION},  // mean, the spreadsheet word
    { 1026, "stdev",    1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // sample standard deviation
    { 1034, "if",       1, 40, 0, "",       NAMESET_USER,      SYNTAX_FUNCTION},  // the conditional word
};
// clang-format on

inline constexpr std::size_t BUILTIN_ROW_COUNT = std::size(BUILTIN_TABLE);

// What the evaluation does with two doubles.
enum EOnDoubles : std::int32_t {
    ON_DOUBLES_TREE = 0,   // not always a double, or more than a computation: only the tree evaluates it
    ON_DOUBLES_VALUE = 1,  // a double, the value of its DOUBLE_FUNCTION, in every evaluator
    ON_DOUBLES_TEST = 2    // a comparison: its DOUBLE_FUNCTION gives 1.0 where it holds; the programs test it
};

// What exchanging the two operands does: how the solver undoes the builtin
// when the variable is in the second operand.
enum ESwap : std::int32_t {
    SWAP_CHANGES = 0,       // a different builtin: not undone there
    SWAP_COMMUTES = 1,      // a op x = x op a: undone by the inverse, as on the left
    SWAP_UNDOES_ITSELF = 2  // a op (a op x) = x: undone by itself, the other operand first
};

// Whether the evaluation reads an operand at all. Empty parentheses supply
// an operand only to a builtin that reads none (`rand()`); after any other
// word they are a syntax error, never an operand left empty.
enum EReads : std::int32_t {
    READS_OPERANDS = 0,  // the operands nOperands names
    READS_NOTHING = 1    // no operand: its value comes from elsewhere
};

struct BUILTIN_TRAITS {
    EBuiltinId nId;
    std::int32_t nOperands;  // 2: the first and the second; 1: the second (or none) only
    EOnDoubles nOnDoubles;
    ESwap nSwap;
    EReads nReads;
    // Its computation on doubles, the rule under which it raises, and its
    // block form where it has one; no value for a builtin the tree alone
    // evaluates.
    DOUBLE_FUNCTION onDoubles;
};

// One row per id the evaluation knows, in id order: the ids of the catalogue
// rows, and the copies 0 and 1027 that only CallBuiltin reaches. A builtin
// computed on doubles names its value (BuiltinDoubles.h), the rule under
// which that value is refused, and its block form, if it has one.
namespace BuiltinTraitsRows {

using namespace BuiltinDoubles;
constexpr DOUBLE_FUNCTION TREE_ONLY = {nullptr, RAISES_NEVER, nullptr};

// clang-format off
inline constexpr BUILTIN_TRAITS TABLE[] = {
//   id                   ops on doubles          swap                reads           value         raises               block
    {BUILTIN_COPY,        1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // any value, copied
    {BUILTIN_ADD,         2, ON_DOUBLES_VALUE, SWAP_COMMUTES,      READS_OPERANDS, {&Add,        RAISES_NEVER,        &Block<BUILTIN_ADD>}},
    {BUILTIN_SUBTRACT,    2, ON_DOUBLES_VALUE, SWAP_UNDOES_ITSELF, READS_OPERANDS, {&Subtract,   RAISES_NEVER,        &Block<BUILTIN_SUBTRACT>}},
    {BUILTIN_MULTIPLY,    2, ON_DOUBLES_VALUE, SWAP_COMMUTES,      READS_OPERANDS, {&Multiply,   RAISES_NOT_FINITE,   &Block<BUILTIN_MULTIPLY>}},
    {BUILTIN_DIVIDE,      2, ON_DOUBLES_VALUE, SWAP_UNDOES_ITSELF, READS_OPERANDS, {&Divide,     RAISES_ZERO_DIVISOR, &Block<BUILTIN_DIVIDE>}},
    {BUILTIN_ASSIGN,      2, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // reads the first only, any value
    {BUILTIN_NEGATE,      1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Negate,     RAISES_NEVER,        &Block<BUILTIN_NEGATE>}},
    {BUILTIN_RECIPROCAL,  1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Reciprocal, RAISES_ZERO_DIVISOR, nullptr}},
    {BUILTIN_SQUARE,      1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Square,     RAISES_NOT_FINITE,   nullptr}},
    {BUILTIN_SQRT,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&SquareRoot, RAISES_NEGATIVE,     &Block<BUILTIN_SQRT>}},
    {BUILTIN_ACOS,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Acos,       RAISES_NEVER,        nullptr}},
    {BUILTIN_ASIN,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Asin,       RAISES_NEVER,        nullptr}},
    {BUILTIN_ATAN,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Atan,       RAISES_NEVER,        nullptr}},
    {BUILTIN_EXP10,       1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Exp10,      RAISES_NEVER,        nullptr}},
    {BUILTIN_COS,         1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Cos,        RAISES_NEVER,        nullptr}},
    {BUILTIN_SIN,         1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Sin,        RAISES_NEVER,        nullptr}},
    {BUILTIN_TAN,         1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Tan,        RAISES_NEVER,        nullptr}},
    {BUILTIN_LOG10,       1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Log10,      RAISES_NEGATIVE,     nullptr}},
    {BUILTIN_LN,          1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Ln,         RAISES_NEGATIVE,     nullptr}},
    {BUILTIN_EXP,         1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Exp,        RAISES_NEVER,        nullptr}},
    {BUILTIN_POWER,       2, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Power,      RAISES_NOT_FINITE,   nullptr}},
    {BUILTIN_FACTORIAL,   1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Fact,       RAISES_NEVER,        nullptr}},
    {BUILTIN_FLOOR,       1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Floor,      RAISES_NEVER,        nullptr}},
    {BUILTIN_FRAC,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Frac,       RAISES_NEVER,        nullptr}},
    {BUILTIN_BITAND,      2, ON_DOUBLES_TREE,  SWAP_COMMUTES,      READS_OPERANDS, TREE_ONLY},  // integers only
    {BUILTIN_BITOR,       2, ON_DOUBLES_TREE,  SWAP_COMMUTES,      READS_OPERANDS, TREE_ONLY},  // integers only
    {BUILTIN_BITNOT,      1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // integers only
    {BUILTIN_BITXOR,      2, ON_DOUBLES_TREE,  SWAP_COMMUTES,      READS_OPERANDS, TREE_ONLY},  // integers only
    {BUILTIN_MOD,         2, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Remainder,  RAISES_NEVER,        nullptr}},
    {BUILTIN_SHL,         1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // integers only
    {BUILTIN_SHR,         1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // integers only
    {BUILTIN_ABS,         1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Abs,        RAISES_NEVER,        nullptr}},
    {BUILTIN_CEIL,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Ceil,       RAISES_NEVER,        nullptr}},
    {BUILTIN_INT,         1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Floor,      RAISES_NEVER,        nullptr}},
    {BUILTIN_RAND,        1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_NOTHING,  TREE_ONLY},  // an integer, and a draw
    {BUILTIN_SIGN,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Sign,       RAISES_NEVER,        nullptr}},
    {BUILTIN_TRUNC,       1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Trunc,      RAISES_NEVER,        nullptr}},
    {BUILTIN_ROUND,       1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Round,      RAISES_NEVER,        nullptr}},
    {BUILTIN_SINH,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Sinh,       RAISES_NEVER,        nullptr}},
    {BUILTIN_COSH,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Cosh,       RAISES_NEVER,        nullptr}},
    {BUILTIN_TANH,        1, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Tanh,       RAISES_NEVER,        nullptr}},
    {BUILTIN_ATAN2,       2, ON_DOUBLES_VALUE, SWAP_CHANGES,       READS_OPERANDS, {&Atan2,      RAISES_NEVER,        nullptr}},
    {BUILTIN_OPEN,        1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // compiler only: empty
    {BUILTIN_CLOSE,       1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // compiler only: empty
    {BUILTIN_EQUAL,       2, ON_DOUBLES_TEST,  SWAP_COMMUTES,      READS_OPERANDS, {&Equal,      RAISES_NEVER,        &Block<BUILTIN_EQUAL>}},
    {BUILTIN_LESS,        2, ON_DOUBLES_TEST,  SWAP_CHANGES,       READS_OPERANDS, {&Less,       RAISES_NEVER,        &Block<BUILTIN_LESS>}},
    {BUILTIN_GREATER,     2, ON_DOUBLES_TEST,  SWAP_CHANGES,       READS_OPERANDS, {&Greater,    RAISES_NEVER,        &Block<BUILTIN_GREATER>}},
    {BUILTIN_NOT_EQUAL,   2, ON_DOUBLES_TEST,  SWAP_COMMUTES,      READS_OPERANDS, {&NotEqual,   RAISES_NEVER,        &Block<BUILTIN_NOT_EQUAL>}},
    {BUILTIN_SUM,         1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // arrays only
    {BUILTIN_MEAN,        1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // arrays only
    {BUILTIN_STDEV,       1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // arrays only
    {BUILTIN_COPY_ARRAY,  1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // any value, copied
    {BUILTIN_CONDITIONAL, 1, ON_DOUBLES_TREE,  SWAP_CHANGES,       READS_OPERANDS, TREE_ONLY},  // compiler only: empty
};
// clang-format on

}  // namespace BuiltinTraitsRows

inline constexpr const auto& BUILTIN_TRAITS_TABLE = BuiltinTraitsRows::TABLE;

inline constexpr std::size_t BUILTIN_TRAITS_COUNT = std::size(BUILTIN_TRAITS_TABLE);

// The traits of an id without a row above: one operand, evaluated by the tree
// alone (to an empty value), and never written with empty parentheses.
inline constexpr BUILTIN_TRAITS BUILTIN_NO_TRAITS = {static_cast<EBuiltinId>(-1), 1, ON_DOUBLES_TREE, SWAP_CHANGES,
                                                     READS_OPERANDS, BuiltinTraitsRows::TREE_ONLY};

// The traits are found by id in constant time: ids 0 to 63 and 1000 to 1063
// each have a slot, and every other id shares the last one.
namespace BuiltinTraitsIndex {

constexpr std::size_t SLOTS_PER_RANGE = 64;
constexpr std::int32_t HIGH_RANGE_START = 1000;
constexpr std::size_t NO_SLOT = 2 * SLOTS_PER_RANGE;

constexpr std::size_t SlotOf(std::int32_t nId)
{
    if (nId >= 0 && nId < static_cast<std::int32_t>(SLOTS_PER_RANGE))
        return static_cast<std::size_t>(nId);
    if (nId >= HIGH_RANGE_START && nId < HIGH_RANGE_START + static_cast<std::int32_t>(SLOTS_PER_RANGE))
        return SLOTS_PER_RANGE + static_cast<std::size_t>(nId - HIGH_RANGE_START);
    return NO_SLOT;
}

inline constexpr std::array<BUILTIN_TRAITS, NO_SLOT + 1> BY_SLOT = [] {
    std::array<BUILTIN_TRAITS, NO_SLOT + 1> slots{};
    slots.fill(BUILTIN_NO_TRAITS);
    for (const BUILTIN_TRAITS& traits : BUILTIN_TRAITS_TABLE) {
        if (SlotOf(traits.nId) != NO_SLOT)
            slots[SlotOf(traits.nId)] = traits;
    }
    return slots;
}();

}  // namespace BuiltinTraitsIndex

// The traits of nId; BUILTIN_NO_TRAITS for an id without a traits row.
constexpr const BUILTIN_TRAITS& BuiltinTraits(std::int32_t nId)
{
    return BuiltinTraitsIndex::BY_SLOT[BuiltinTraitsIndex::SlotOf(nId)];
}

// Compile-time checks of the table. The lookups below mirror the catalogue's:
// the first row in table order whose word (ASCII case folded) or id matches
// and whose name sets share a bit with the mask.
namespace BuiltinTableCheck {

// Index of the row the catalogue returns, or BUILTIN_ROW_COUNT when it returns none.
constexpr std::size_t FindName(std::string_view strWord, std::int32_t nNameSets)
{
    for (std::size_t i = 0; i < BUILTIN_ROW_COUNT; ++i) {
        if (SameText(BUILTIN_TABLE[i].szName, strWord) && (BUILTIN_TABLE[i].nNameSets & nNameSets) != 0)
            return i;
    }
    return BUILTIN_ROW_COUNT;
}

constexpr std::size_t FindId(std::int32_t nId, std::int32_t nNameSets)
{
    for (std::size_t i = 0; i < BUILTIN_ROW_COUNT; ++i) {
        if (BUILTIN_TABLE[i].nId == nId && (BUILTIN_TABLE[i].nNameSets & nNameSets) != 0)
            return i;
    }
    return BUILTIN_ROW_COUNT;
}

constexpr bool IsUserRow(const BUILTIN_ROW& row) { return (row.nNameSets & NAMESET_USER) != 0; }

// Both user name sets hold the row with this id, and its word is strWord.
constexpr bool HasWordInEachUserSet(std::int32_t nId, std::string_view strWord)
{
    for (std::int32_t nSet : {NAMESET_FIRST, NAMESET_SECOND}) {
        const std::size_t i = FindId(nId, nSet);
        if (i == BUILTIN_ROW_COUNT || std::string_view(BUILTIN_TABLE[i].szName) != strWord)
            return false;
    }
    return true;
}

// Ids strictly ascending, each with an index slot of its own.
constexpr bool TraitsInIdOrder()
{
    for (std::size_t i = 0; i < BUILTIN_TRAITS_COUNT; ++i) {
        if (BuiltinTraitsIndex::SlotOf(BUILTIN_TRAITS_TABLE[i].nId) == BuiltinTraitsIndex::NO_SLOT)
            return false;
        if (i > 0 && BUILTIN_TRAITS_TABLE[i - 1].nId >= BUILTIN_TRAITS_TABLE[i].nId)
            return false;
    }
    return true;
}

constexpr bool HasTraits(std::int32_t nId) { return BuiltinTraits(nId).nId == nId; }

constexpr bool HasRow(std::int32_t nId) { return FindId(nId, ~0) != BUILTIN_ROW_COUNT; }

// Every row has traits that agree with its operand count; the traits without
// a row are the two copies.
constexpr bool EveryRowHasTraits()
{
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        if (!HasTraits(row.nId) || BuiltinTraits(row.nId).nOperands != row.nOperands)
            return false;
    }
    for (const BUILTIN_TRAITS& traits : BUILTIN_TRAITS_TABLE) {
        if (!HasRow(traits.nId) && traits.nId != BUILTIN_COPY && traits.nId != BUILTIN_COPY_ARRAY)
            return false;
    }
    return true;
}

constexpr bool IsComparison(std::int32_t nId) { return nId >= BUILTIN_EQUAL && nId <= BUILTIN_NOT_EQUAL; }

// Exchanging operands needs two of them; the comparisons and nothing else are
// tests; only a value computed on doubles is ever refused; the words the
// compiler consumes itself compute nothing.
constexpr bool TraitsFitTheirBuiltins()
{
    for (const BUILTIN_TRAITS& traits : BUILTIN_TRAITS_TABLE) {
        if (traits.nOperands != 1 && traits.nOperands != 2)
            return false;
        if (traits.nSwap != SWAP_CHANGES && traits.nOperands != 2)
            return false;
        if ((traits.nOnDoubles == ON_DOUBLES_TEST) != IsComparison(traits.nId))
            return false;
        // A test's value is refused never, and nothing is refused for a
        // builtin that is not computed on doubles. (Which rows name a value
        // is checked by a test: with the null-pointer checks of the
        // sanitizers, a function's address is no constant to compare.)
        if (traits.nOnDoubles != ON_DOUBLES_VALUE && traits.onDoubles.eRaises != RAISES_NEVER)
            return false;
        const bool bCompilerOnly =
            traits.nId == BUILTIN_OPEN || traits.nId == BUILTIN_CLOSE || traits.nId == BUILTIN_CONDITIONAL;
        if (bCompilerOnly && (traits.nOnDoubles != ON_DOUBLES_TREE || traits.nSwap != SWAP_CHANGES))
            return false;
    }
    return true;
}

// A builtin that reads no operand is a one-operand function word (empty
// parentheses stand only after a function word), evaluated by the tree alone
// (the double program reads an operand for each builtin it runs), and not
// invertible (no operand leads the solver to a variable).
constexpr bool ReadingNothingFitsTheCompiler()
{
    for (const BUILTIN_TRAITS& traits : BUILTIN_TRAITS_TABLE) {
        if (traits.nReads == READS_OPERANDS)
            continue;
        if (traits.nReads != READS_NOTHING || traits.nOperands != 1 || traits.nOnDoubles != ON_DOUBLES_TREE ||
            traits.nSwap != SWAP_CHANGES)
            return false;
        for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
            if (row.nId == traits.nId && (row.nSyntaxClass != SYNTAX_FUNCTION || row.bInvertible != 0))
                return false;
        }
    }
    return true;
}

// In each user set, the minus word is the two-operand minus.
constexpr bool MinusWordFindsSubtraction()
{
    for (std::int32_t nSet : {NAMESET_FIRST, NAMESET_SECOND}) {
        const std::size_t i = FindName("-", nSet);
        if (i == BUILTIN_ROW_COUNT || BUILTIN_TABLE[i].nId != BUILTIN_SUBTRACT)
            return false;
    }
    return true;
}

// The solver looks the inverse word up in the engine's set, so it must be
// found in every user set that holds the invertible row.
constexpr bool InversesResolve()
{
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        if (row.bInvertible == 0)
            continue;
        if (!IsUserRow(row))
            return false;
        for (std::int32_t nSet : {NAMESET_FIRST, NAMESET_SECOND}) {
            if ((row.nNameSets & nSet) != 0 && FindName(row.szInverse, nSet) == BUILTIN_ROW_COUNT)
                return false;
        }
    }
    return true;
}

constexpr std::uint32_t PrecedenceOf(std::int32_t nId) { return BUILTIN_TABLE[FindId(nId, NAMESET_USER)].nPrecedence; }

constexpr bool IsParenthesis(std::int32_t nId) { return nId == BUILTIN_OPEN || nId == BUILTIN_CLOSE; }

// "(" below every word pushed over it, "=" below every word but the
// parentheses, so no reduction passes an open parenthesis and the assignment
// stays the root.
constexpr bool ParenthesisAndAssignmentLowest()
{
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        if (IsParenthesis(row.nId))
            continue;
        if (PrecedenceOf(BUILTIN_OPEN) >= row.nPrecedence)
            return false;
        if (row.nId != BUILTIN_ASSIGN && PrecedenceOf(BUILTIN_ASSIGN) >= row.nPrecedence)
            return false;
    }
    return true;
}

// A function word reduces nothing that may stand right before it: the infix
// operators, the prefix minus, the assignment and the opening parenthesis.
constexpr bool FunctionWordsHighest()
{
    for (const BUILTIN_ROW& function : BUILTIN_TABLE) {
        if (function.nSyntaxClass != SYNTAX_FUNCTION)
            continue;
        for (const BUILTIN_ROW& before : BUILTIN_TABLE) {
            const bool bMayPrecede = (before.nSyntaxClass == SYNTAX_INFIX && IsUserRow(before)) ||
                                     before.nId == BUILTIN_NEGATE || before.nId == BUILTIN_ASSIGN ||
                                     before.nId == BUILTIN_OPEN;
            if (bMayPrecede && before.nPrecedence >= function.nPrecedence)
                return false;
        }
    }
    return true;
}

constexpr bool IsSingleDelimiter(std::string_view strWord, std::string_view strDelimiters)
{
    return strWord.size() == 1 && strDelimiters.find(strWord[0]) != std::string_view::npos;
}

// Only a delimiter character is cut out of the text between two operands, so
// a two-operand word of any other spelling must be a function word. The
// tokenizer owns the delimiters and checks its own set with this.
constexpr bool WordOperatorsAreFunctions(std::string_view strDelimiters)
{
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        if (IsUserRow(row) && row.nOperands == 2 && !IsSingleDelimiter(row.szName, strDelimiters) &&
            row.nSyntaxClass != SYNTAX_FUNCTION)
            return false;
    }
    return true;
}

constexpr bool SyntaxClassesFitTheCompiler()
{
    const auto classOf = [](std::int32_t nId) { return BUILTIN_TABLE[FindId(nId, NAMESET_USER)].nSyntaxClass; };
    const auto isOneOf = [](std::int32_t n, std::initializer_list<std::int32_t> values) {
        for (std::int32_t v : values) {
            if (n == v)
                return true;
        }
        return false;
    };
    return classOf(BUILTIN_CLOSE) == SYNTAX_CLOSING &&
           !isOneOf(classOf(BUILTIN_OPEN), {SYNTAX_INFIX, SYNTAX_FUNCTION, SYNTAX_CLOSING}) &&
           !isOneOf(classOf(BUILTIN_NEGATE), {SYNTAX_INFIX, SYNTAX_FUNCTION, SYNTAX_CLOSING}) &&
           classOf(BUILTIN_CONDITIONAL) != SYNTAX_INFIX &&
           !isOneOf(classOf(BUILTIN_ASSIGN), {SYNTAX_FUNCTION, SYNTAX_CLOSING});
}

// The comparisons are the condition set and nothing else is in it.
constexpr bool ComparisonsOnlyInConditionSet()
{
    for (const BUILTIN_ROW& row : BUILTIN_TABLE) {
        if (IsComparison(row.nId) != (row.nNameSets == NAMESET_CONDITION))
            return false;
        if (IsComparison(row.nId) && BUILTIN_TABLE[FindName(row.szName, NAMESET_CONDITION)].nId != row.nId)
            return false;
    }
    return FindId(BUILTIN_EQUAL, NAMESET_CONDITION) != BUILTIN_ROW_COUNT &&
           FindId(BUILTIN_LESS, NAMESET_CONDITION) != BUILTIN_ROW_COUNT &&
           FindId(BUILTIN_GREATER, NAMESET_CONDITION) != BUILTIN_ROW_COUNT &&
           FindId(BUILTIN_NOT_EQUAL, NAMESET_CONDITION) != BUILTIN_ROW_COUNT;
}

}  // namespace BuiltinTableCheck

static_assert(BUILTIN_ROW_COUNT == 52, "the catalogue has 52 rows");
static_assert(BuiltinTableCheck::HasWordInEachUserSet(BUILTIN_ASSIGN, "="), "assignment is \"=\" in both user sets");
static_assert(BuiltinTableCheck::HasWordInEachUserSet(BUILTIN_OPEN, "("), "opening parenthesis is \"(\"");
static_assert(BuiltinTableCheck::HasWordInEachUserSet(BUILTIN_CLOSE, ")"), "closing parenthesis is \")\"");
static_assert(BuiltinTableCheck::HasWordInEachUserSet(BUILTIN_NEGATE, "-"), "prefix minus in both user sets");
static_assert(BuiltinTableCheck::FindId(BUILTIN_CONDITIONAL, NAMESET_FIRST) != BUILTIN_ROW_COUNT &&
                  BuiltinTableCheck::FindId(BUILTIN_CONDITIONAL, NAMESET_SECOND) != BUILTIN_ROW_COUNT,
              "conditional word in both user sets");
static_assert(BuiltinTableCheck::ReadingNothingFitsTheCompiler(), "reading nothing: a plain function word");
static_assert(BuiltinTableCheck::MinusWordFindsSubtraction(), "the minus word finds id 2 before id 6");
static_assert(BuiltinTableCheck::TraitsInIdOrder(), "traits in id order, each id with an index slot");
static_assert(BuiltinTableCheck::EveryRowHasTraits(), "traits for every row, with the row's operand count");
static_assert(BuiltinTableCheck::TraitsFitTheirBuiltins(), "swaps on two operands, tests on comparisons only");
static_assert(BuiltinTableCheck::InversesResolve(), "every inverse word is found in the sets of its row");
static_assert(BuiltinTableCheck::ParenthesisAndAssignmentLowest(), "\"(\" lowest, then \"=\"");
static_assert(BuiltinTableCheck::FunctionWordsHighest(), "function words above every word before them");
static_assert(BuiltinTableCheck::SyntaxClassesFitTheCompiler(), "syntax classes the compiler needs");
static_assert(BuiltinTableCheck::ComparisonsOnlyInConditionSet(), "comparisons only in the condition set");
