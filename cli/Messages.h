// What the engine's status codes mean to a person. The engine reports bare
// numbers; every text a person reads about them is in one table here.
#pragma once

#include <cstdint>
#include <string>

// The operation that returned a status: a few codes mean different things
// depending on it.
constexpr int MSGCTX_ANY = 0;        // any operation
constexpr int MSGCTX_COMPILE = 1;    // compiling the formula or a variable's formula
constexpr int MSGCTX_CALCULATE = 2;  // calculating the formula
constexpr int MSGCTX_SOLVE = 3;      // solving the formula for a variable
constexpr int MSGCTX_CALL = 4;       // applying one builtin directly

class CMessages {
public:
    // The short text for nStatus returned by an operation of kind nContext;
    // a status without a text reads "error N".
    static std::string StatusText(std::int32_t nStatus, int nContext);
    // True when an engine's message for nStatus tells no more than the status
    // itself: it is empty, the engine's general text of the status, or the
    // start of this tool's text for it.
    static bool AddsNothing(std::int32_t nStatus, const std::string& strMessage);
    // The engine's general text of nStatus, for a message that knows no more;
    // empty for a status without one.
    static std::string EngineGeneralText(std::int32_t nStatus);
};
