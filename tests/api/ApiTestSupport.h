// Shared by the tests of the public library: giving an engine a Value of
// whatever kind, and printing values in failure messages.
#pragma once

#include <ostream>
#include <string>

#include <formula/formula.hpp>

namespace formula {

// So that a failed comparison shows the values.
inline void PrintTo(const Value& value, std::ostream* out)
{
    *out << "Value(kind " << static_cast<int>(value.kind()) << ": " << to_string(value) << ")";
}

}  // namespace formula

namespace api_test {

// engine.set with the overload for the value's kind; a text is a formula.
inline void set_value(formula::Engine& engine, const std::string& name, const formula::Value& value)
{
    switch (value.kind()) {
    case formula::ValueKind::int16:
        engine.set_int16(name, value.as_int16());
        break;
    case formula::ValueKind::int32:
        engine.set_int32(name, value.as_int32());
        break;
    case formula::ValueKind::text:
        engine.set(name, std::string_view(value.as_text()));
        break;
    default:
        engine.set(name, value.as_number());
        break;
    }
}

}  // namespace api_test
