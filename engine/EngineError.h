// What went wrong in an engine's last failing call, and where: the value a
// client reads after a status, FALSE or an empty text told it that a call
// failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "values/FormulaError.h"
#include "values/Text.h"

class CEngineError {
public:
    CEngineError() = default;
    // An error at the 1-based byte offset nOffset of strText (0: at no place
    // in a text); both character counts of the position are taken from it.
    CEngineError(std::int32_t nStatus, CString strMessage, std::string_view strText = {}, std::size_t nOffset = 0,
                 CString strToken = {});

    // The general one-line text of a status, for errors that know no more.
    static CString StatusMessage(std::int32_t nStatus);

    bool IsError() const { return m_nStatus != FERR_NONE; }

    std::int32_t m_nStatus = FERR_NONE;
    // One line of English; empty exactly when m_nStatus is FERR_NONE.
    CString m_strMessage;
    // The 1-based position in the text that the failing call was given (for
    // Calculate, the text the formula was compiled from), 0 when the error
    // has no place in a text: counted in Unicode characters for UTF-8
    // clients and in UTF-16 code units for automation clients (so that a
    // BSTR's Mid finds it), and as the byte offset into the UTF-8 text.
    std::int32_t m_nPosition = 0;
    std::int32_t m_nPositionUtf16 = 0;
    std::int32_t m_nOffset = 0;
    // The offending token or sub-expression as the engine renders it; empty
    // when there is none.
    CString m_strToken;
};
