// formula::Value: the typed reads, equality and the text form.
#include <formula/formula.hpp>

#include <charconv>
#include <cmath>

namespace formula {

namespace {

// Indexed by the integer value of ValueKind, so its order must follow the enum's; throw_kind and
// the int16 and int32 reads take their wording from it.
constexpr const char* KIND_NAMES[] = {"empty", "a number", "a 16-bit integer", "a 32-bit integer", "text",
                                      "an array"};

// Builds a message such as "the value is text, not a number" and throws it as bad_value. It never
// returns, so a caller needs no return after it.
[[noreturn]] void throw_kind(ValueKind actual, const char* wanted)
{
    throw Error(ErrorCode::bad_value,
                std::string("the value is ") + KIND_NAMES[static_cast<int>(actual)] + ", not " + wanted);
}

// The shortest text that reads back as the same double; inf and nan for the
// values no formula can write.
std::string number_text(double number)
{
    if (std::isnan(number))
        return "nan";
    if (std::isinf(number))
        return number < 0 ? "-inf" : "inf";
    // The 32 bytes exceed the 24 characters of the longest shortest form, such as
    // -2.2250738585072014e-308.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Widens both integer kinds to double exactly, so an int16 of -3 reads as -3.0. Empty, text and
// array throw.
double Value::as_number() const
{
    switch (kind()) {
    case ValueKind::number:
        return std::get<double>(m_data);
    case ValueKind::int16:
        return std::get<std::int16_t>(m_data);
    case ValueKind::int32:
        return std::get<std::int32_t>(m_data);
    default:
        throw_kind(kind(), "a number");
    }
}

std::int16_t Value::as_int16() const
{
    if (kind() != ValueKind::int16)
        throw_kind(kind(), KIND_NAMES[static_cast<int>(ValueKind::int16)]);
    return std::get<std::int16_t>(m_data);
}

std::int32_t Value::as_int32() const
{
    if (kind() != ValueKind::int32)
        throw_kind(kind(), KIND_NAMES[static_cast<int>(ValueKind::int32)]);
    return std::get<std::int32_t>(m_data);
}

const std::string& Value::as_text() const
{
    if (kind() != ValueKind::text)
        throw_kind(kind(), "text");
    return std::get<std::string>(m_data);
}

const std::vector<Value>& Value::as_array() const
{
    if (kind() != ValueKind::array)
        throw_kind(kind(), "an array");
    return std::get<std::vector<Value>>(m_data);
}

// Compares the underlying variants, so values of different kinds are never equal: int16 2 differs
// from number 2.0. Arrays compare element by element, and a NaN number never equals itself.
bool operator==(const Value& left, const Value& right)
{
    return left.m_data == right.m_data;
}

// Arrays render recursively in braces, with elements joined by "; ". A number 1.5 and an int16 2
// give "{1.5; 2}", and an empty element leaves a gap, as in "{1; ; 2}".
std::string to_string(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::empty:
        return std::string();
    case ValueKind::number:
        return number_text(value.as_number());
    case ValueKind::int16:
        return std::to_string(value.as_int16());
    case ValueKind::int32:
        return std::to_string(value.as_int32());
    case ValueKind::text:
        return value.as_text();
    case ValueKind::array:
        break;
    }
    // The separator stays empty for the first element, so the text never starts with "; ", and an
    // empty array gives "{}".
    std::string text = "{";
    const char* separator = "";
    for (const Value& element : value.as_array()) {
        text += separator;
        text += to_string(element);
        separator = "; ";
    }
    return text + "}";
}

}  // namespace formula
