// Numbers the rest of the system shares with the builtin catalogue.
#pragma once

#include <cstdint>

// Builtin ids with a meaning outside their own evaluation.
constexpr std::int32_t BUILTIN_COPY = 0;           // copy of the operand
constexpr std::int32_t BUILTIN_ADD = 1;            // addition
constexpr std::int32_t BUILTIN_SUBTRACT = 2;       // two-operand minus
constexpr std::int32_t BUILTIN_MULTIPLY = 3;       // multiplication
constexpr std::int32_t BUILTIN_DIVIDE = 4;         // division
constexpr std::int32_t BUILTIN_ASSIGN = 5;         // head of every formula
constexpr std::int32_t BUILTIN_NEGATE = 6;         // prefix minus
constexpr std::int32_t BUILTIN_OPEN = 1000;        // opening parenthesis
constexpr std::int32_t BUILTIN_CLOSE = 1001;       // closing parenthesis
constexpr std::int32_t BUILTIN_EQUAL = 1002;       // comparison =
constexpr std::int32_t BUILTIN_LESS = 1003;        // comparison <
constexpr std::int32_t BUILTIN_GREATER = 1004;     // comparison >
constexpr std::int32_t BUILTIN_NOT_EQUAL = 1005;   // comparison <>
constexpr std::int32_t BUILTIN_SUM = 1024;         // sum of an array
constexpr std::int32_t BUILTIN_MEAN = 1025;        // mean of an array
constexpr std::int32_t BUILTIN_STDEV = 1026;       // sample standard deviation of an array
constexpr std::int32_t BUILTIN_COPY_ARRAY = 1027;  // copy of the operand
constexpr std::int32_t BUILTIN_CONDITIONAL = 1034; // the conditional word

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
