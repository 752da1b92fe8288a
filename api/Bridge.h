// The crossing between the public interfaces (namespace formula, formula_)
// and the core: values to and from VARIANTs, the engine's last error as a
// formula::Error, and the catalogue made ready once per process.
#pragma once

#include <cstdint>
#include <exception>

#include <formula/formula.hpp>

#include "engine/EngineError.h"
#include "platform/AutoVariant.h"

namespace bridge {

// Fills the builtin catalogue the first time any thread asks; never empties
// it, so it lives until the process ends whatever else runs in it.
void ensure_catalogue();

// The public form of an engine error; a status without a message gets the
// status's general text.
formula::Error error_of(const CEngineError& error);
formula::Error error_of(std::int32_t status);
// The Error a thrown exception stands for: an Error itself; memory
// (std::bad_alloc, or a size beyond what a container can hold) as
// ErrorCode::out_of_memory; any other, which the library never means to
// throw, as ErrorCode::invalid with what it says. Never throws, so that no
// exception passes a noexcept form of the facade or an entry point of the C
// interface.
formula::Error error_of_exception(std::exception_ptr thrown) noexcept;

// A VARIANT holding value (an array becomes a one-dimensional SAFEARRAY of
// VARIANTs). Throws std::bad_alloc when memory runs out.
CAutoVariant variant_of(const formula::Value& value);
// The value a VARIANT from the engine holds; other numeric kinds read as a
// double. Throws Error (bad_value) for a VARIANT no Value can hold.
formula::Value value_of(const VARIANT& variant);

}  // namespace bridge
