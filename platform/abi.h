// How a host built by another compiler calls the interface's virtual
// functions: member functions take `this` in ECX on 32-bit Windows
// (thiscall) and as the first argument elsewhere.
#pragma once

#if defined(__i386__) && defined(__MINGW32__)
#define QPLAT_MEMBER_CALL __attribute__((thiscall))
// A foreign caller's slot is a plain function pointer with thiscall; GCC
// applies the attribute there but, when pedantic, warns that it is meant
// for methods.
#pragma GCC diagnostic ignored "-Wattributes"
#else
#define QPLAT_MEMBER_CALL
#endif
