// How a client's call reaches the engine.
//
// Clients see the engine only through IDispatch: they ask GetIDsOfNames for a
// method's DISPID and call Invoke with the arguments packed in DISPPARAMS,
// last argument first. The fifteen methods are the rows of DISPATCH_MEMBERS
// (DispatchTable.h), each paired with its handler here; a row's position is
// its DISPID, so GetIDsOfNames searches the table and Invoke indexes it, and
// no DISPID is written anywhere else. Where the server carries a type library
// (Windows) GetTypeInfo hands out its description of the same members; the
// calls themselves never go through it.
//
// A row lists its parameters' types. Invoke checks the call's shape (a
// method call, no named arguments, the right count), then hands it to the
// row's call (MEMBER_CALLS), compiled for that row's parameter types, which
// binds every argument to its parameter: a by-reference argument given for a
// value is read through its reference (how script languages pass their
// variables), a value is coerced to the parameter's type with
// VariantChangeType, and an out-parameter must be a reference the method can
// write through. Only then does the row's handler call the engine, with plain
// C++ values, and turn its result into the VARIANT the client receives. A
// text is bound as the client's UTF-16 units where they lie, and made UTF-8
// only when the handler asks for it: AssignVariable of the name it was given
// last, a recalculating client's every call, recognises the units as they
// are and assigns through that name's variable handle (CLastAssignedName). The bound arguments are the call's own values, which no other
// function sees, so that they stay in registers across the lock; what a
// less common binding keeps (a reference's target, a text's converted form)
// lies in stores beside them, and a member that takes no text has no text
// store. Invoke and the member's call set the client's whole result VARIANT
// once, on success or failure alike.
//
// The engine's methods report their failures as results and never throw; the
// only exception that can arise here is a failed allocation, which becomes
// E_OUTOFMEMORY. No exception leaves Invoke.
//
// The engine is not made for several threads at once, and a client may well
// share one object between its threads: Invoke holds the object's lock while
// the method runs, so calls on one object take turns. Arguments are bound
// before, without the lock, because binding may call into the client (an
// object's value property). Distinct objects share nothing that changes and
// never wait for each other. The lock is biased to the thread that calls
// the object most (platform/BiasedCriticalSection.h): that thread's turn
// costs no atomic operation, and its leave is one store, and another
// thread's first call pays once to take the bias away.
//
// GetErrorText and GetErrorPosition read the engine's last error in a turn of
// their own, so on a shared object another thread's call may come between a
// failing call and the reading of its error: a thread that needs its own
// call's error takes its own lock around both, as for any sequence.
#include "server/EngineObject.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/Assert.h"
#include "platform/AutoVariant.h"
#include "platform/Utf16.h"
#include "server/DispatchTable.h"
#include "server/TypeLibrary.h"
#include "values/Text.h"
#include "values/Value.h"

namespace {

// The size of what a VT_BYREF argument of type vt points at; 0 when such a
// reference cannot be read as a value.
std::size_t ReferencedSize(VARTYPE vt)
{
    if ((vt & VT_ARRAY) != 0)
        return sizeof(SAFEARRAY*);
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(void*);
    default:
        return 0;
    }
}

// Makes view show the value that arg holds, or the one it refers to when it
// is a reference. The view owns nothing. False for a null reference or one
// to something that is not a value.
bool ReadThrough(const VARIANT& arg, VARIANT& view)
{
    if ((arg.vt & VT_BYREF) == 0) {
        view = arg;
        return true;
    }
    if (arg.byref == nullptr)
        return false;
    const auto vt = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
    if (vt == VT_VARIANT)
        return arg.pvarVal->vt != (VT_BYREF | VT_VARIANT) && ReadThrough(*arg.pvarVal, view);
    VariantInit(&view);
    if (vt == VT_DECIMAL) {
        view.decVal = *arg.pdecVal;  // the DECIMAL covers the type tag
        view.vt = VT_DECIMAL;
        return true;
    }
    const std::size_t nSize = ReferencedSize(vt);
    if (nSize == 0)
        return false;
    std::memcpy(&view.llVal, arg.byref, nSize);
    view.vt = vt;
    return true;
}

// The value arg gives: arg itself where it lies, or what it refers to, read
// into view; null when a reference cannot be read as a value.
inline VARIANT* ValueOf(VARIANTARG& arg, VARIANT& view)
{
    if ((arg.vt & VT_BYREF) == 0)
        return &arg;
    return ReadThrough(arg, view) ? &view : nullptr;
}

// True when the coercion succeeded; a failure other than the value's type is
// a shortage of memory.
bool Coerced(HRESULT hr)
{
    if (hr == E_OUTOFMEMORY)
        throw std::bad_alloc();
    return SUCCEEDED(hr);
}

// Writes all of result: the type vt, zeros, and nBits as the first bytes of
// the value (a value narrower than 64 bits in its low bits). Whole words,
// rather than field by field.
void SetResult(VARIANT& result, VARTYPE vt, std::uint64_t nBits)
{
    static_assert(std::endian::native == std::endian::little, "a VARIANT's fields lie in its words' low bits");
    const std::uint64_t nHead = vt;  // the type, then three reserved words of zeros
    auto* pBytes = reinterpret_cast<unsigned char*>(&result);
    std::memcpy(pBytes, &nHead, sizeof(nHead));
    std::memcpy(pBytes + offsetof(VARIANT, llVal), &nBits, sizeof(nBits));
    constexpr std::size_t VALUE_END = offsetof(VARIANT, llVal) + sizeof(nBits);
    std::memset(pBytes + VALUE_END, 0, sizeof(VARIANT) - VALUE_END);
}

// The result of a call that fails: VT_EMPTY, when the client takes one.
// Out of line: no common path comes here.
[[gnu::cold, gnu::noinline]] HRESULT Failed(VARIANT* pVarResult, HRESULT hr)
{
    if (pVarResult != nullptr)
        SetResult(*pVarResult, VT_EMPTY, 0);
    return hr;
}

// A BSTR of ASCII characters up to this long is made UTF-8 in the call's
// text store itself; any other is converted into a string.
constexpr std::size_t SHORT_TEXT = 32;

// What the reference arguments of one call refer to, read into the call.
// Only the paths that bind such arguments write here, and only they hand its
// address on: the bound arguments themselves (CCall) are never seen by
// another function, so that they stay in registers across the lock.
struct CALL_STORE {
    VARIANT views[MAX_PARAMS];  // what a reference argument refers to
};

// A text argument's UTF-8 form, in a call of a member that takes text; no
// member takes two.
struct TEXT_STORE {
    char szShort[SHORT_TEXT];            // a short ASCII text's
    std::optional<CString> converted;  // any other text's
};
// The text store of a call of a member that takes no text: nothing, so that
// such a call has nothing to set up or tear down.
struct NO_TEXT_STORE {};

TEXT_STORE* TextStoreOf(TEXT_STORE& store) { return &store; }
TEXT_STORE* TextStoreOf(NO_TEXT_STORE&) { return nullptr; }

// A text argument as given, in UTF-16 units, and its UTF-8 form once made.
struct TEXT_BINDING {
    const OLECHAR* pUnits;
    std::size_t nUnits;
    const char* pszText;  // null until made
    std::size_t nText;    // set with pszText
};

// The UTF-8 form of nUnits units at pUnits, kept in store.
[[gnu::noinline]] std::string_view Narrow(TEXT_STORE& store, const OLECHAR* pUnits, std::size_t nUnits);
// Binds a text argument that is not a BSTR given by value: one given by
// reference, or a value of another type coerced to text. view is where a
// reference's target is read. Out of line, so that a call's common case is
// not made to set up for the coercion it does not make.
[[gnu::noinline]] bool BindOtherText(TEXT_STORE& store, VARIANTARG& arg, VARIANT& view, TEXT_BINDING& text);
// A number parameter's value, coerced to type vt; nothing when it cannot be.
[[gnu::noinline]] std::optional<std::int32_t> CoercedNumber(VARIANT& value, VARTYPE vt);

// The arguments of one call, bound to the method's parameters, and its
// result until it is delivered. Nothing is initialised before it is bound or
// set: a call reads only the arguments its method takes.
class CCall {
public:
    // The result goes to pVarResult, or is discarded when it is null. pText
    // is null when the member takes no text.
    CCall(VARIANT* pVarResult, CALL_STORE& store, TEXT_STORE* pText)
        : m_store(store), m_pText(pText), m_pResult(pVarResult)
    {
    }
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;

    // Binds arg, as the client passed it, to parameter nIndex of type
    // eParam. False when arg cannot be had as that type. Inline in every
    // member's call, so that the bound arguments stay out of memory.
    template <EParam eParam>
    [[gnu::always_inline]] bool Bind(UINT nIndex, VARIANTARG& arg);

    // A text argument as the client gave it, in UTF-16 units; empty when it
    // was coerced from another type (Units never spell a variable's name
    // then, and the UTF-8 form holds the text).
    std::basic_string_view<OLECHAR> Units(UINT i) const
    {
        return std::basic_string_view<OLECHAR>(m_args[i].text.pUnits, m_args[i].text.nUnits);
    }
    // A text argument as UTF-8, converted when first asked for and valid
    // while the call lives.
    std::string_view TextView(UINT i)
    {
        TEXT_BINDING& text = m_args[i].text;
        if (text.pszText == nullptr) {
            const std::string_view strText = Narrow(*m_pText, text.pUnits, text.nUnits);
            text.pszText = strText.data();
            text.nText = strText.size();
        }
        return std::string_view(text.pszText, text.nText);
    }
    CString Text(UINT i) { return CString(TextView(i)); }
    const VARIANT& Variant(UINT i) const { return *m_args[i].pValue; }
    std::int16_t Short(UINT i) const { return static_cast<std::int16_t>(m_args[i].nValue); }
    std::int32_t Long(UINT i) const { return m_args[i].nValue; }
    VARIANT* OutVariant(UINT i) const { return m_args[i].pOut->pvarVal; }
    void SetOutLong(UINT i, std::int32_t n) const;

    // Each handler sets the result once, as its last step, writing all of
    // the client's VARIANT: what it held before the call is not the
    // object's to release. A discarded text or value is still made, so that
    // a shortage of memory is reported alike. A call that fails empties the
    // result instead (Failed).
    void ReturnLong(std::int32_t n)
    {
        if (m_pResult != nullptr)
            SetResult(*m_pResult, VT_I4, static_cast<std::uint32_t>(n));
    }
    void ReturnBool(BOOL b)
    {
        if (m_pResult != nullptr)
            SetResult(*m_pResult, VT_BOOL, static_cast<std::uint16_t>(b ? VARIANT_TRUE : VARIANT_FALSE));
    }
    void ReturnText(const CString& strText);
    void ReturnValue(const CValue& value);
    void ReturnNothing()
    {
        if (m_pResult != nullptr)
            SetResult(*m_pResult, VT_EMPTY, 0);
    }

private:
    // Nothing is set before it is bound: a call reads only the arguments its
    // method takes.
    struct CArgument {
        TEXT_BINDING text;
        const VARIANT* pValue;  // a value argument: the client's, or its view in the store
        std::int32_t nValue;
        VARIANTARG* pOut;  // the client's reference
    };

    CArgument m_args[MAX_PARAMS];
    CALL_STORE& m_store;
    TEXT_STORE* m_pText;
    VARIANT* m_pResult;  // null when the client takes no result
};

std::string_view Narrow(TEXT_STORE& store, const OLECHAR* pUnits, std::size_t nUnits)
{
    if (nUnits <= SHORT_TEXT) {
        std::size_t i = 0;
        for (; i < nUnits && pUnits[i] < 0x80; ++i)
            store.szShort[i] = static_cast<char>(pUnits[i]);
        if (i == nUnits)
            return std::string_view(store.szShort, nUnits);
    }
    return store.converted.emplace(Utf16ToUtf8Replacing(pUnits, nUnits));
}

bool BindOtherText(TEXT_STORE& store, VARIANTARG& arg, VARIANT& view, TEXT_BINDING& text)
{
    VARIANT* const pValue = ValueOf(arg, view);
    if (pValue == nullptr)
        return false;
    if (pValue->vt == VT_BSTR) {
        // A text argument is read where it lies: converting it to VT_BSTR
        // would only copy it.
        text = {pValue->bstrVal, BstrLength(pValue->bstrVal), nullptr, 0};
        return true;
    }
    CAutoVariant coerced;
    if (!Coerced(VariantChangeType(coerced.Receive(), pValue, 0, VT_BSTR)))
        return false;
    // The coerced BSTR goes with this function: only its UTF-8 form stays.
    const CString& strText =
        store.converted.emplace(Utf16ToUtf8Replacing(coerced.bstrVal, BstrLength(coerced.bstrVal)));
    text = {nullptr, 0, strText.data(), strText.size()};
    return true;
}

std::optional<std::int32_t> CoercedNumber(VARIANT& value, VARTYPE vt)
{
    CAutoVariant number;
    if (!Coerced(VariantChangeType(number.Receive(), &value, 0, vt)))
        return std::nullopt;
    return vt == VT_I2 ? number.iVal : number.lVal;
}

// Each method's calls bind their parameters' types alone: a parameter's
// type is known where its binding is compiled.
template <EParam eParam>
inline bool CCall::Bind(UINT nIndex, VARIANTARG& arg)
{
    CArgument& argument = m_args[nIndex];
    if constexpr (eParam == PARAM_OUT_VARIANT) {
        if (arg.vt != (VT_BYREF | VT_VARIANT) || arg.pvarVal == nullptr)
            return false;
        argument.pOut = &arg;
        return true;
    } else if constexpr (eParam == PARAM_OUT_LONG) {
        if ((arg.vt != (VT_BYREF | VT_VARIANT) && arg.vt != (VT_BYREF | VT_I4)) || arg.byref == nullptr)
            return false;
        argument.pOut = &arg;
        return true;
    } else if constexpr (eParam == PARAM_TEXT) {
        if (arg.vt == VT_BSTR) [[likely]] {
            // The UTF-8 form is made when first asked for. Its size is set
            // here too, so that no analysis of the compiler has to follow
            // it being set with the form.
            argument.text.pUnits = arg.bstrVal;
            argument.text.nUnits = BstrLength(arg.bstrVal);
            argument.text.pszText = nullptr;
            argument.text.nText = 0;
            return true;
        }
        // Bound in a copy: the argument's own fields are never handed on.
        TEXT_BINDING text;
        if (!BindOtherText(*m_pText, arg, m_store.views[nIndex], text))
            return false;
        argument.text = text;
        return true;
    } else {
        // What a reference refers to is viewed in the store.
        VARIANT* const pValue = ValueOf(arg, m_store.views[nIndex]);
        if (pValue == nullptr)
            return false;
        if constexpr (eParam == PARAM_VARIANT) {
            argument.pValue = pValue;
            return true;
        } else {
            static_assert(eParam == PARAM_SHORT || eParam == PARAM_LONG, "every parameter type is bound");
            const std::optional<std::int32_t> nValue = CoercedNumber(*pValue, eParam == PARAM_SHORT ? VT_I2 : VT_I4);
            if (!nValue)
                return false;
            argument.nValue = *nValue;
            return true;
        }
    }
}

void CCall::SetOutLong(UINT i, std::int32_t n) const
{
    VARIANTARG& out = *m_args[i].pOut;
    if (out.vt == (VT_BYREF | VT_I4)) {
        *out.plVal = n;
        return;
    }
    VariantClear(out.pvarVal);
    out.pvarVal->vt = VT_I4;
    out.pvarVal->lVal = n;
}

void CCall::ReturnText(const CString& strText)
{
    BSTR bstr = AllocBstr(strText);
    if (bstr == nullptr)
        throw std::bad_alloc();
    if (m_pResult == nullptr) {
        SysFreeString(bstr);
        return;
    }
    SetResult(*m_pResult, VT_BSTR, reinterpret_cast<std::uintptr_t>(bstr));
}

void CCall::ReturnValue(const CValue& value)
{
    VARIANT view = value.GetVariant();  // not const: VariantCopy takes a non-const source in some SDKs
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &view)))
        throw std::bad_alloc();
    if (m_pResult == nullptr) {
        VariantClear(&copy);
        return;
    }
    *m_pResult = copy;
}

// The handler of one member: it calls the engine and sets the result.
struct DISPATCH_HANDLER {
    DISPID dispid;
    void (*pfnInvoke)(CGuardedEngine& guarded, CCall& call);
};

// ORDER DISPATCH_MEMBERS: a row per member, in the same order.
constexpr DISPATCH_HANDLER DISPATCH_HANDLERS[] = {
    {1, // Compile
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnLong(guarded.Engine().Compile(call.Text(0))); }},
    {2, // GetMissingVariable
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnValue(guarded.Engine().GetMissingVariable()); }},
    {3, // AssignVariable
     [](CGuardedEngine& guarded, CCall& call) {
         call.ReturnBool(guarded.LastAssigned().Assign(guarded.Engine(), call.Units(0), call.Variant(1),
                                                     [&call] { return call.TextView(0); }));
     }},
    {4, // ClearFormula
     [](CGuardedEngine& guarded, CCall&) { guarded.Engine().ClearFormula(); }},
    {5, // SetAngleMode
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnBool(guarded.Engine().SetAngleMode(call.Short(0))); }},
    {6, // CallBuiltin
     [](CGuardedEngine& guarded, CCall& call) {
         call.ReturnLong(guarded.Engine().CallBuiltin(call.Variant(0), call.Variant(1), call.Short(2), call.OutVariant(3)));
     }},
    {7, // SetBuiltinNameSet
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnBool(guarded.Engine().SetBuiltinNameSet(call.Long(0))); }},
    {8, // GetBuiltinId
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnLong(guarded.Engine().GetBuiltinId(call.Text(0))); }},
    {9, // Calculate
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnLong(guarded.Engine().Calculate(call.OutVariant(0))); }},
    {10, // GetBuiltinNameById
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnText(guarded.Engine().GetBuiltinNameById(call.Long(0))); }},
    {11, // GetSyntaxClass
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnLong(guarded.Engine().GetSyntaxClass(call.Long(0))); }},
    {12, // GetBuiltinInvertible
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnBool(guarded.Engine().GetBuiltinInvertible(call.Long(0))); }},
    {13, // SolveFor
     [](CGuardedEngine& guarded, CCall& call) {
         std::int32_t nStatus = 0;
         const CString strSolved = guarded.Engine().SolveFor(call.Text(0), &nStatus);
         call.SetOutLong(1, nStatus);
         call.ReturnText(strSolved);
     }},
    {14, // GetErrorText
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnText(guarded.Engine().GetLastError().m_strMessage); }},
    {15, // GetErrorPosition: in the UTF-16 units of the BSTR the client gave
     [](CGuardedEngine& guarded, CCall& call) { call.ReturnLong(guarded.Engine().GetLastError().m_nPositionUtf16); }},
};

constexpr bool HandlersFollowMembers()
{
    if (std::size(DISPATCH_HANDLERS) != std::size(DISPATCH_MEMBERS))
        return false;
    for (std::size_t i = 0; i < std::size(DISPATCH_HANDLERS); ++i)
        if (DISPATCH_HANDLERS[i].dispid != DISPATCH_MEMBERS[i].dispid)
            return false;
    return true;
}
static_assert(HandlersFollowMembers(), "one handler per member, in DISPID order");

// What differs between 32-bit and 64-bit Windows in the plumbing: pointer
// sizes inside VARIANT, DISPPARAMS and the by-reference reads above.
static_assert(sizeof(VARIANT) == (sizeof(void*) == 8 ? 24 : 16), "VARIANT: 16 bytes on 32-bit, 24 on 64-bit");
static_assert(offsetof(VARIANT, llVal) == 8 && offsetof(VARIANT, byref) == 8, "the value starts after 8 bytes");
static_assert(sizeof(DISPPARAMS) == 2 * sizeof(void*) + 2 * sizeof(UINT), "DISPPARAMS: two pointers, two counts");
static_assert(sizeof(VARIANT) - offsetof(VARIANT, llVal) >= sizeof(double) &&
                  sizeof(VARIANT) - offsetof(VARIANT, llVal) >= sizeof(void*),
              "a referenced value of either size fits the copy in ReadThrough");
static_assert(sizeof(GUID) == 16, "a GUID is sixteen bytes");
static_assert(sizeof(BSTR) == sizeof(void*) && sizeof(DISPID) == 4 && sizeof(LONG) == 4 && sizeof(SHORT) == 2,
              "the parameter types have their fixed widths");

// The number of parameters of each member, by DISPID - 1.
constexpr auto PARAM_COUNTS = [] {
    std::array<UINT, std::size(DISPATCH_MEMBERS)> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = ParamCount(DISPATCH_MEMBERS[i]);
    return counts;
}();

// The number of text parameters of a member.
constexpr std::size_t TextParamCount(const DISPATCH_MEMBER& member)
{
    return static_cast<std::size_t>(std::count(std::begin(member.params), std::end(member.params), PARAM_TEXT));
}
static_assert(std::ranges::all_of(DISPATCH_MEMBERS,
                                  [](const DISPATCH_MEMBER& member) { return TextParamCount(member) <= 1; }),
              "a call keeps the UTF-8 form of one text");

// Whether each member takes a text, by DISPID - 1.
constexpr auto TAKES_TEXT = [] {
    std::array<bool, std::size(DISPATCH_MEMBERS)> takes{};
    for (std::size_t i = 0; i < takes.size(); ++i)
        takes[i] = TextParamCount(DISPATCH_MEMBERS[i]) != 0;
    return takes;
}();

// One member's call once Invoke has checked its shape: binds the arguments
// (rgvarg holds the last first), then runs the handler under the lock, and
// sets the result, emptied on any failure. An argument that cannot be bound
// sets *puArgErr to its position in rgvarg. No exception leaves it, so that
// Invoke ends in a jump to it.
using PFN_MEMBER_CALL = HRESULT (*)(CGuardedEngine& guarded, VARIANTARG* rgvarg, VARIANT* pVarResult,
                                    UINT* puArgErr);

// Binds parameter nIndex of member nMember, or tells which argument failed.
template <std::size_t nMember, UINT nIndex>
[[gnu::always_inline]] inline bool BindArgument(CCall& call, VARIANTARG* rgvarg, UINT* puArgErr)
{
    constexpr UINT nArg = PARAM_COUNTS[nMember] - 1 - nIndex;
    if (call.Bind<DISPATCH_MEMBERS[nMember].params[nIndex]>(nIndex, rgvarg[nArg]))
        return true;
    if (puArgErr != nullptr)
        *puArgErr = nArg;
    return false;
}

template <std::size_t nMember, UINT... nIndex>
[[gnu::always_inline]] inline bool BindArguments(CCall& call, [[maybe_unused]] VARIANTARG* rgvarg,
                                                 [[maybe_unused]] UINT* puArgErr,
                                                 std::integer_sequence<UINT, nIndex...>)
{
    return (BindArgument<nMember, nIndex>(call, rgvarg, puArgErr) && ...);
}

template <std::size_t nMember>
HRESULT CallMember(CGuardedEngine& guarded, VARIANTARG* rgvarg, VARIANT* pVarResult, UINT* puArgErr)
{
    if constexpr (PARAM_COUNTS[nMember] != 0) {
        if (rgvarg == nullptr)
            return Failed(pVarResult, E_INVALIDARG);
    }
    try {
        CALL_STORE store;
        std::conditional_t<TAKES_TEXT[nMember], TEXT_STORE, NO_TEXT_STORE> text;
        CCall call(pVarResult, store, TextStoreOf(text));
        if (!BindArguments<nMember>(call, rgvarg, puArgErr, std::make_integer_sequence<UINT, PARAM_COUNTS[nMember]>()))
            return Failed(pVarResult, DISP_E_TYPEMISMATCH);
        const CBiasedCriticalSection::CHold hold(guarded.m_lock);
        DISPATCH_HANDLERS[nMember].pfnInvoke(guarded, call);
        if constexpr (DISPATCH_MEMBERS[nMember].eResult == RESULT_NONE)
            call.ReturnNothing();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return Failed(pVarResult, E_OUTOFMEMORY);
    } catch (...) {
        return Failed(pVarResult, E_UNEXPECTED);
    }
}

// A member's call and the number of arguments it takes, side by side, so
// that Invoke finds both from one address.
struct MEMBER_CALL {
    PFN_MEMBER_CALL pfnCall;
    UINT nParams;
};

template <std::size_t... nMember>
constexpr std::array<MEMBER_CALL, sizeof...(nMember)> MemberCalls(std::index_sequence<nMember...>)
{
    return {MEMBER_CALL{&CallMember<nMember>, PARAM_COUNTS[nMember]}...};
}

// The call of each member, by DISPID - 1.
constexpr auto MEMBER_CALLS = MemberCalls(std::make_index_sequence<std::size(DISPATCH_MEMBERS)>());

// Whether riid is IID_NULL, all sixteen bytes zero: two loads instead of a
// field-by-field comparison on every call.
bool IsNullIid(REFIID riid)
{
    std::uint64_t nHalves[2];
    std::memcpy(nHalves, &riid, sizeof(nHalves));
    return (nHalves[0] | nHalves[1]) == 0;
}

// True when psz spells pszName, ignoring the case of ASCII letters.
bool SameName(const OLECHAR* psz, const char* pszName)
{
    for (; *pszName != '\0'; ++psz, ++pszName)
        if (FoldAscii(static_cast<std::uint16_t>(*psz)) != FoldAscii(static_cast<unsigned char>(*pszName)))
            return false;
    return *psz == 0;
}

DISPID FindMethod(const OLECHAR* pszName)
{
    if (pszName != nullptr)
        for (const DISPATCH_MEMBER& member : DISPATCH_MEMBERS)
            if (SameName(pszName, member.pszName))
                return member.dispid;
    return DISPID_UNKNOWN;
}

}  // namespace

HRESULT CEngineObject::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    // The dispatch interface of the type library is IDispatch under its own
    // IID, which clients that bind early ask for.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, ENGINE_DIID)) {
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CEngineObject::AddRef()
{
    return m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CEngineObject::Release()
{
    const ULONG nRefs = m_nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nRefs == 0)
        delete this;
    return nRefs;
}

HRESULT CEngineObject::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo == nullptr)
        return E_INVALIDARG;
    *pctinfo = CTypeLibrary::IsEmbedded() ? 1 : 0;
    return S_OK;
}

HRESULT CEngineObject::GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr)
        return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0 || !CTypeLibrary::IsEmbedded())
        return DISP_E_BADINDEX;
    return CTypeLibrary::GetInterfaceInfo(ppTInfo);
}

HRESULT CEngineObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                     DISPID* rgDispId)
{
    if (!IsEqualGUID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0 || rgszNames == nullptr || rgDispId == nullptr)
        return E_INVALIDARG;
    // The first name is the method's; the others would name its parameters,
    // and no parameter takes a name.
    rgDispId[0] = FindMethod(rgszNames[0]);
    for (UINT i = 1; i < cNames; ++i)
        rgDispId[i] = DISPID_UNKNOWN;
    return rgDispId[0] != DISPID_UNKNOWN && cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT CEngineObject::Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* /*pExcepInfo*/,
                              UINT* puArgErr)
{
    // DISPIDs from 1: 0 and the negative ones wrap round past the last.
    const std::uint32_t nMember = static_cast<std::uint32_t>(dispIdMember) - 1u;
    if (nMember >= std::size(MEMBER_CALLS))
        return Failed(pVarResult, DISP_E_MEMBERNOTFOUND);
    if (!IsNullIid(riid))
        return Failed(pVarResult, DISP_E_UNKNOWNINTERFACE);
    // Every member is a method. A script that uses a method's result asks
    // for a method or property get, which includes the method bit.
    if ((wFlags & DISPATCH_METHOD) == 0)
        return Failed(pVarResult, DISP_E_MEMBERNOTFOUND);
    if (pDispParams == nullptr)
        return Failed(pVarResult, E_INVALIDARG);
    const MEMBER_CALL& call = MEMBER_CALLS[nMember];
    // The two counts are read apart: a client writes them as two fields, and
    // one wide read of both waits until those narrow writes have drained to
    // the cache, which took most of Invoke's time.
    if (pDispParams->cNamedArgs != 0)
        return Failed(pVarResult, DISP_E_NONAMEDARGS);
    if (pDispParams->cArgs != call.nParams)
        return Failed(pVarResult, DISP_E_BADPARAMCOUNT);
    // The member's call checks rgvarg when it takes arguments, and sets the
    // result whatever happens.
    return call.pfnCall(m_guarded, pDispParams->rgvarg, pVarResult, puArgErr);
}
