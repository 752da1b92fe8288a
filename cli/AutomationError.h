// The one exception of the tool: the formula server could not be reached, or
// one of its methods failed at the automation level (not a formula status).
#pragma once

#include <string>
#include <utility>

#include "platform/Platform.h"

class CAutomationError {
public:
    CAutomationError(HRESULT hr, std::string strMessage) : m_hr(hr), m_strMessage(std::move(strMessage)) {}

    HRESULT m_hr;
    std::string m_strMessage;
};
