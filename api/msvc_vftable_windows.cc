// The interface's table of virtual functions as an MSVC-built host names it
// (??_7COrvQuarnel@@6B@, see orvquarnel.def): MSVC's table symbol points at
// slot 0, where g++'s vtable symbol points two words earlier (offset to top,
// type information). Every slot of the abstract interface holds the
// pure-virtual handler, as in g++'s own table; the Windows export test
// compares the two slot by slot.
#include "COrvQuarnel.h"

extern "C" void __cxa_pure_virtual();

namespace {
constexpr int kInterfaceSlots = 15;  // LoadDiskArray .. GetDiskArrayState
}

extern "C" {
extern const void* const quarnel_msvc_vftable_COrvQuarnel[kInterfaceSlots];
const void* const quarnel_msvc_vftable_COrvQuarnel[kInterfaceSlots] = {
#define QUARNEL_PURE reinterpret_cast<const void*>(&__cxa_pure_virtual)
    QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE,
    QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE,
    QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE, QUARNEL_PURE,
#undef QUARNEL_PURE
};
}
