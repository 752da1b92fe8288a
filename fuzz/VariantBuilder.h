// VARIANTs of every kind, built from the value codes of a fuzz script and
// owned by the builder until it goes. A code is a type letter and its text:
//
//   e empty    n null     d R8       r R4       i I4       s I2       c I1
//   b UI1      w UI2      u UI4      l I8       q UI8      k INT      K UINT
//   y CY       D DATE     B BOOL     E ERROR    x DECIMAL  t BSTR (UTF-8)
//   T BSTR of the bytes as UTF-16 units       N null BSTR
//   o an object whose value property is the rest, a code    O null object
//   U the same object as VT_UNKNOWN
//   a<n>:<code>   an array of n copies          A<n>:<code>   n nested arrays
//   R<code>       VT_BYREF | VT_VARIANT to it   P<code>       typed VT_BYREF to it
//   z<n>          a VARIANT of type n with nothing in it (invalid types too)
//
// Anything else is the text as a BSTR, so a formula is a code of itself.
#pragma once

#include <deque>
#include <memory>
#include <string_view>

#include "platform/Platform.h"

class CVariantBuilder {
public:
    CVariantBuilder() = default;
    ~CVariantBuilder();
    CVariantBuilder(const CVariantBuilder&) = delete;
    CVariantBuilder& operator=(const CVariantBuilder&) = delete;

    // The value strCode describes; it stays valid while the builder lives.
    VARIANT& Build(std::string_view strCode);
    // An empty VARIANT the builder clears at the end, for results.
    VARIANT& Blank();

private:
    VARIANT& Build(std::string_view strCode, unsigned nDepth);
    VARIANT& Store(const VARIANT& value);

    // Objects first in, last out: the values that hold them go before them.
    std::deque<std::unique_ptr<IDispatch, void (*)(IDispatch*)>> m_objects;
    std::deque<VARIANT> m_values;
};
