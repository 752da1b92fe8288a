// Numbers the rest of the system shares with the builtin catalogue.
#pragma once

#include <cstdint>

// Every builtin id the evaluation knows, by name. The numbers are the ones
// clients see (GetBuiltinId, CallBuiltin); ids 8 and 25 are not used, and 0
// and 1027 have no catalogue row: no formula names them.
enum EBuiltinId : std::int32_t {
    BUILTIN_COPY = 0,           // copy of the operand
    BUILTIN_ADD = 1,            // addition
    BUILTIN_SUBTRACT = 2,       // two-operand minus
    BUILTIN_MULTIPLY = 3,       // multiplication
    BUILTIN_DIVIDE = 4,         // division
    BUILTIN_ASSIGN = 5,         // head of every formula
    BUILTIN_NEGATE = 6,         // prefix minus
    BUILTIN_RECIPROCAL = 7,     // recip
    BUILTIN_SQUARE = 9,         // square
    BUILTIN_SQRT = 10,          // square root
    BUILTIN_ACOS = 11,          // arccosine, in the angle unit
    BUILTIN_ASIN = 12,          // arcsine, in the angle unit
    BUILTIN_ATAN = 13,          // arctangent, in the angle unit
    BUILTIN_EXP10 = 14,         // ten to the power
    BUILTIN_COS = 15,           // cosine
    BUILTIN_SIN = 16,           // sine
    BUILTIN_TAN = 17,           // tangent
    BUILTIN_LOG10 = 18,         // common logarithm
    BUILTIN_LN = 19,            // natural logarithm
    BUILTIN_EXP = 20,           // exponential
    BUILTIN_POWER = 21,         // ^
    BUILTIN_FACTORIAL = 22,     // factorial of the floor
    BUILTIN_FLOOR = 23,         // floor
    BUILTIN_FRAC = 24,          // fractional part
    BUILTIN_BITAND = 26,        // bitwise and
    BUILTIN_BITOR = 27,         // bitwise or
    BUILTIN_BITNOT = 28,        // bitwise not
    BUILTIN_BITXOR = 29,        // bitwise exclusive or
    BUILTIN_MOD = 30,           // remainder
    BUILTIN_SHL = 31,           // doubling of an integer
    BUILTIN_SHR = 32,           // halving of an integer
    BUILTIN_ABS = 33,           // absolute value
    BUILTIN_CEIL = 34,          // ceiling
    BUILTIN_INT = 35,           // floor, the spreadsheet word
    BUILTIN_RAND = 36,          // random number
    BUILTIN_SIGN = 37,          // sign
    BUILTIN_TRUNC = 38,         // truncation toward zero
    BUILTIN_ROUND = 39,         // rounding, halves away from zero
    BUILTIN_SINH = 40,          // hyperbolic sine
    BUILTIN_COSH = 41,          // hyperbolic cosine
    BUILTIN_TANH = 42,          // hyperbolic tangent
    BUILTIN_ATAN2 = 43,         // two-argument arctangent, in radians
    BUILTIN_OPEN = 1000,        // opening parenthesis
    BUILTIN_CLOSE = 1001,       // closing parenthesis
    BUILTIN_EQUAL = 1002,       // comparison =
    BUILTIN_LESS = 1003,        // comparison <
    BUILTIN_GREATER = 1004,     // comparison >
    BUILTIN_NOT_EQUAL = 1005,   // comparison <>
    BUILTIN_SUM = 1024,         // sum of an array
    BUILTIN_MEAN = 1025,        // mean of an array
    BUILTIN_STDEV = 1026,       // sample standard deviation of an array
    BUILTIN_COPY_ARRAY = 1027,  // copy of the operand
    BUILTIN_CONDITIONAL = 1034  // the conditional word
};

// Name-set bits of a catalogue row.
constexpr std::int32_t NAMESET_FIRST = 1;      // conventional mathematical words
constexpr std::int32_t NAMESET_SECOND = 2;     // spreadsheet words
constexpr std::int32_t NAMESET_CONDITION = 4;  // comparison words of the conditional
constexpr std::int32_t NAMESET_USER = NAMESET_FIRST | NAMESET_SECOND;  // either user set

// Syntax classes of a catalogue row.
constexpr std::int32_t SYNTAX_INFIX = 1;     // infix operator; not after class 1 or 3
constexpr std::int32_t SYNTAX_FUNCTION = 2;  // function word; only "(" may follow
constexpr std::int32_t SYNTAX_OPENING = 3;   // no infix operator may follow
constexpr std::int32_t SYNTAX_CLOSING = 4;   // no name or number may follow
constexpr std::int32_t SYNTAX_BARE = 5;      // rendered without enclosing parentheses

// Angle modes of an engine.
enum EAngleMode : int {
    ANGLE_DEGREES = 0,  // a quarter turn is 90
    ANGLE_RADIANS = 1,  // a quarter turn is pi/2
    ANGLE_GRADS = 2,    // a quarter turn is 100
};
