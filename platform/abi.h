// How a host built by another compiler calls the interface's virtual
// functions: member functions take `this` in ECX on 32-bit Windows
// (thiscall) and as the first argument elsewhere.
#pragma once

#if defined(__i386__) && defined(__MINGW32__)
#define QPLAT_MEMBER_CALL __attribute__((thiscall))
#else
#define QPLAT_MEMBER_CALL
#endif
