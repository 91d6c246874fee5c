// Block buffers ready for their first use.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace quarnel {

// A buffer of nBytes from qplat::BlockAlloc whose pages are made now, on
// the calling thread, so that its first use (a camera's input, the read
// engine's read) does not wait for the system to supply them; freed with
// qplat::BlockFree. Null when memory is short.
uint8_t* NewBlockBuffer(uint32_t nBytes, qplat::BlockPages ePages = qplat::BlockPages::kSmall);

}  // namespace quarnel
