// Calling convention and symbol visibility of the exported functions.
// The only header outside platform/win32 and platform/posix that looks at the
// target system; everything else uses the two macros.
#pragma once

#if defined(_WIN32)
#define KX_STDCALL __stdcall
// Exports of the DLL come from res/kexpt432.def, so no attribute is needed.
#define KX_EXPORT
#else
#define KX_STDCALL
#define KX_EXPORT __attribute__((visibility("default")))
#endif
