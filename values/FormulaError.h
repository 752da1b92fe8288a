// The one exception of the engine: a small status code that travels from where
// a compile, an evaluation or a solve fails up to the method that called it.
#pragma once

#include <cstdint>

constexpr std::int32_t FERR_NONE = 0;             // success; never thrown
constexpr std::int32_t FERR_INVALID = 1;          // domain error; variable not isolable; unknown builtin id
constexpr std::int32_t FERR_DIVIDE_BY_ZERO = 2;   // divisor or reciprocal argument reads as zero
constexpr std::int32_t FERR_OVERFLOW = 3;         // product, square or power is not finite
constexpr std::int32_t FERR_NOT_AVAILABLE = 6;    // word outside the name set; bitwise on a non-integer
constexpr std::int32_t FERR_SYNTAX = 7;           // the formula text does not compile
constexpr std::int32_t FERR_BAD_VALUE = 8;        // aggregate of a non-array; result not copyable
constexpr std::int32_t FERR_NOT_INVERTIBLE = 10;  // the solver meets a node it cannot undo
constexpr std::int32_t FERR_OUT_OF_MEMORY = 11;   // memory or the engine's size limits exhausted
constexpr std::int32_t FERR_SELF_REFERENCE = 12;  // the target occurs in its own expression
constexpr std::int32_t FERR_NO_FORMULA = 13;      // no formula held; never thrown

class CFormulaError {
public:
    explicit CFormulaError(std::int32_t nCode) : m_nCode(nCode) {}

    std::int32_t m_nCode;
};
