// The one exception of the engine: a small status code that travels from where
// a compile, an evaluation or a solve fails up to the method that called it.
//
// The code alone is what every caller decides by. An error may also carry
// what a person needs to find the fault: a one-line message, the 1-based
// byte offset in the text it was found in, and the offending token or
// sub-expression. That detail is built only where an error is raised, never
// on a path that succeeds, and it sits behind one pointer so that an error
// without it stays as small as the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "values/Text.h"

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

// What an error says about itself beyond its code.
struct FORMULA_ERROR_DETAIL {
    CString strMessage;       // one line of English
    std::size_t nOffset = 0;  // 1-based byte offset in the text; 0 when it has no place
    CString strToken;         // the offending token or sub-expression; may be empty
};

class CFormulaError {
public:
    explicit CFormulaError(std::int32_t nCode) : m_nCode(nCode) {}
    CFormulaError(std::int32_t nCode, CString strMessage, std::size_t nOffset = 0, CString strToken = {})
        : m_nCode(nCode)
    {
        SetDetail(std::move(strMessage), nOffset, std::move(strToken));
    }

    // Null when the raiser said nothing beyond the code.
    const FORMULA_ERROR_DETAIL* GetDetail() const { return m_pDetail.get(); }
    // Replaces the detail. Memory exhausted while building it leaves the
    // error without detail rather than raising another error.
    void SetDetail(CString strMessage, std::size_t nOffset, CString strToken)
    {
        try {
            m_pDetail = std::make_shared<FORMULA_ERROR_DETAIL>(
                FORMULA_ERROR_DETAIL{std::move(strMessage), nOffset, std::move(strToken)});
        } catch (const std::bad_alloc&) {
            m_pDetail.reset();
        }
    }

    std::int32_t m_nCode;

private:
    // Shared so that the error stays cheap to copy, as a thrown object is.
    std::shared_ptr<FORMULA_ERROR_DETAIL> m_pDetail;
};
