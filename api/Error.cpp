// formula::Error: the message lives in std::runtime_error, so an Error is as
// cheap to copy and as safe to throw as the standard exceptions.
#include <formula/formula.hpp>

namespace formula {

Error::Error() : std::runtime_error(std::string()), m_code(ErrorCode::none), m_position(0), m_offset(0) {}

Error::Error(ErrorCode code, const std::string& message, int position, int offset, std::string token)
    : std::runtime_error(message), m_code(code), m_position(position), m_offset(offset), m_token(std::move(token))
{
}

// Out of line, so that the library holds the one type information that a
// catch of formula::Error matches.
Error::~Error() = default;

}  // namespace formula
