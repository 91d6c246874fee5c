// How many blocks the write queue holds: a host may set it for its bursts
// through the environment variable QUARNEL_WRITE_QUEUE_BLOCKS, read at each
// service start.
#pragma once

#include <cstdint>

namespace quarnel {

constexpr uint32_t kQueueBlocksDefault = 32;  // 64 MB
constexpr uint32_t kQueueBlocksFloor = 4;
// 512 MB: with a few hundred channels' own buffers it still fits the 2 GB
// address space of a 32-bit Windows process.
constexpr uint32_t kQueueBlocksCeiling = 256;

constexpr const char kQueueBlocksVariable[] = "QUARNEL_WRITE_QUEUE_BLOCKS";

// The size asked for, within floor and ceiling; a value that is no number is
// logged and gives the default.
uint32_t WriteQueueBlocks();

}  // namespace quarnel
