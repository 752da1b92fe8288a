// Values cross between formula::Value and the engine's VARIANTs here, and
// nowhere else. A Value holds exactly the kinds an engine gives and takes
// (empty, double, 16- and 32-bit integers, text, arrays of values); VARIANT
// texts are UTF-16 BSTRs and arrays SAFEARRAYs of VARIANTs, so both are
// converted element by element. A result of a kind a Value lacks (the engine
// makes none today, but a builtin may one day) is read as a double when the
// platform can convert it, and is a bad value otherwise.
#include "api/Bridge.h"

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "builtins/BuiltinCatalogue.h"
#include "values/FormulaError.h"
#include "values/Text.h"

namespace bridge {

using formula::Error;
using formula::ErrorCode;
using formula::Value;
using formula::ValueKind;

void ensure_catalogue()
{
    static std::once_flag s_filled;
    std::call_once(s_filled, [] { FillCatalogue(); });
}

Error error_of(const CEngineError& error)
{
    if (!error.IsError())
        return Error();
    const std::string message =
        error.m_strMessage.empty() ? CEngineError::StatusMessage(error.m_nStatus) : error.m_strMessage;
    return Error(static_cast<ErrorCode>(error.m_nStatus), message, error.m_nPosition, error.m_nOffset,
                 error.m_strToken);
}

Error error_of(std::int32_t status)
{
    if (status == FERR_NONE)
        return Error();
    return Error(static_cast<ErrorCode>(status), CEngineError::StatusMessage(status));
}

Error error_of_exception(std::exception_ptr thrown) noexcept
{
    try {
        try {
            std::rethrow_exception(std::move(thrown));
        } catch (const Error& error) {
            return error;
        } catch (const std::bad_alloc&) {
            return Error(ErrorCode::out_of_memory, CEngineError::StatusMessage(FERR_OUT_OF_MEMORY));
        } catch (const std::length_error& error) {
            return Error(ErrorCode::out_of_memory, std::string("a size beyond the limits of memory: ") + error.what());
        } catch (const std::exception& error) {
            return Error(ErrorCode::invalid, std::string("unexpected error: ") + error.what());
        } catch (...) {
            return Error(ErrorCode::invalid, "unexpected error of an unknown kind");
        }
    } catch (...) {
        // No memory left even for the message; an empty one needs none.
        return Error(ErrorCode::out_of_memory, std::string());
    }
}

namespace {

CAutoVariant variant_at(const Value& value, int depth);

// A SAFEARRAY of VARIANTs holding the values, owned by the caller; depth is
// the array's own level of nesting, 1 for the outermost.
SAFEARRAY* array_of(const std::vector<Value>& values, int depth)
{
    SAFEARRAYBOUND bound{};
    bound.cElements = static_cast<ULONG>(values.size());
    bound.lLbound = 0;
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (array == nullptr)
        throw std::bad_alloc();
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        throw std::bad_alloc();
    }
    auto* elements = static_cast<VARIANT*>(data);
    try {
        for (std::size_t i = 0; i < values.size(); ++i) {
            CAutoVariant element = variant_at(values[i], depth);
            elements[i] = element;  // the array takes the element's bits over
            VariantInit(&element);
        }
    } catch (...) {
        SafeArrayUnaccessData(array);
        SafeArrayDestroy(array);
        throw;
    }
    SafeArrayUnaccessData(array);
    return array;
}

// The elements of a SAFEARRAY of VARIANTs, every dimension in storage order.
std::vector<Value> values_of(SAFEARRAY* array)
{
    VARTYPE type = VT_EMPTY;
    if (array == nullptr || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_VARIANT)
        throw Error(ErrorCode::bad_value, "the result is an array of another kind than values");
    std::size_t count = 1;
    const UINT dimensions = SafeArrayGetDim(array);
    for (UINT dimension = 1; dimension <= dimensions; ++dimension) {
        LONG lower = 0;
        LONG upper = -1;
        SafeArrayGetLBound(array, dimension, &lower);
        SafeArrayGetUBound(array, dimension, &upper);
        count *= upper >= lower ? static_cast<std::size_t>(upper - lower + 1) : 0;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        throw Error(ErrorCode::bad_value, "the result's array cannot be read");
    std::vector<Value> values;
    try {
        values.reserve(count);
        const auto* elements = static_cast<const VARIANT*>(data);
        for (std::size_t i = 0; i < count; ++i)
            values.push_back(value_of(elements[i]));
    } catch (...) {
        SafeArrayUnaccessData(array);
        throw;
    }
    SafeArrayUnaccessData(array);
    return values;
}

// variant_of of a value inside depth arrays.
CAutoVariant variant_at(const Value& value, int depth)
{
    switch (value.kind()) {
    case ValueKind::empty:
        return CAutoVariant();
    case ValueKind::number:
        return CAutoVariant::FromDouble(value.as_number());
    case ValueKind::int16:
        return CAutoVariant::FromInt16(value.as_int16());
    case ValueKind::int32:
        return CAutoVariant::FromInt32(value.as_int32());
    case ValueKind::text: {
        CAutoVariant text = CAutoVariant::FromText(value.as_text());
        if (text.bstrVal == nullptr)
            throw std::bad_alloc();
        return text;
    }
    case ValueKind::array:
        break;
    }
    // The engine's own copies of arrays go no deeper, and a deeper value
    // would only exhaust the stack here.
    if (depth >= formula::max_array_nesting)
        throw Error(ErrorCode::bad_value, "the arrays nest deeper than the limit of " +
                                              std::to_string(formula::max_array_nesting) + " levels");
    CAutoVariant array;
    array.parray = array_of(value.as_array(), depth + 1);
    array.vt = VT_ARRAY | VT_VARIANT;
    return array;
}

}  // namespace

CAutoVariant variant_of(const Value& value)
{
    return variant_at(value, 0);
}

Value value_of(const VARIANT& variant)
{
    switch (variant.vt) {
    case VT_EMPTY:
        return Value();
    case VT_R8:
        return Value(variant.dblVal);
    case VT_I2:
        return Value::int16(static_cast<std::int16_t>(variant.iVal));
    case VT_I4:
        return Value::int32(static_cast<std::int32_t>(variant.lVal));
    case VT_BSTR:
        return Value(BstrToText(variant.bstrVal));
    case VT_ARRAY | VT_VARIANT:
        return Value(values_of(variant.parray));
    default:
        break;
    }
    CAutoVariant number;
    VARIANT source = variant;  // a view: some SDKs take the source as non-const
    if (FAILED(VariantChangeType(number.Receive(), &source, 0, VT_R8)))
        throw Error(ErrorCode::bad_value, "the result is of a kind that is not a value");
    return Value(number.dblVal);
}

}  // namespace bridge
