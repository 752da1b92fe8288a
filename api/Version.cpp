// The version the library was built as; CMake passes it from project().
#include <formula/formula.h>
#include <formula/formula.hpp>

namespace formula {

std::string_view version() noexcept
{
    return FORMULA_VERSION_TEXT;
}

}  // namespace formula

const char* formula_version(void)
{
    return FORMULA_VERSION_TEXT;
}
