// The one door to the operating system's automation services.
//
// On Windows the real OLE Automation headers provide VARIANT, BSTR, SAFEARRAY,
// the COM interfaces and critical sections. Elsewhere the project supplies its
// own small layer with the same names, layouts and published behaviour
// (OleTypes.h, OleAuto.h). This is the only file that asks which platform it is
// on; everything else includes it and compiles unchanged on both.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
// The module-definition file exports the entry points by their plain names;
// dllexport would add the decorated names of 32-bit __stdcall functions.
#define FORMULA_EXPORT extern "C"
// Whether a thread-local object may run this module's code when a thread
// ends: a DLL may be unloaded while its clients' threads go on.
inline constexpr bool PLATFORM_THREAD_EXIT_CODE = false;
// A BSTR's length in characters; elsewhere OleAuto.h reads it inline.
inline UINT BstrLength(BSTR bstr)
{
    return SysStringLen(bstr);
}
#else
#include "platform/OleTypes.h"
#include "platform/OleAuto.h"
#include "platform/ComRuntime.h"
#define FORMULA_EXPORT extern "C" __attribute__((visibility("default")))
inline constexpr bool PLATFORM_THREAD_EXIT_CODE = true;
#endif
