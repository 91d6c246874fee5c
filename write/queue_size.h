// How many blocks the write queue holds: a host may set it for its bursts
// through the environment variable QUARNEL_WRITE_QUEUE_BLOCKS, read at each
// service start. While the disk falls behind, the queue borrows more buffers,
// up to QUARNEL_WRITE_QUEUE_MAX_BLOCKS, and gives them back once it has
// drained, so that a stall costs memory only while it lasts.
#pragma once

#include <cstdint>

namespace quarnel {

constexpr uint32_t kQueueBlocksDefault = 32;  // 64 MB
constexpr uint32_t kQueueBlocksFloor = 4;
// 512 MB: with a few hundred channels' own buffers it still fits the 2 GB
// address space of a 32-bit Windows process.
constexpr uint32_t kQueueBlocksCeiling = 256;

constexpr const char kQueueBlocksVariable[] = "QUARNEL_WRITE_QUEUE_BLOCKS";
constexpr const char kQueueMaxBlocksVariable[] = "QUARNEL_WRITE_QUEUE_MAX_BLOCKS";

// The size asked for, within floor and ceiling; a value that is no number is
// logged and gives the default.
uint32_t WriteQueueBlocks();
// The most the queue may hold with what it borrows, the channels' own
// buffers not counted: by default the ceiling, never less than nBase (no
// borrowing) and never more than the ceiling. Logged like WriteQueueBlocks.
uint32_t WriteQueueMaxBlocks(uint32_t nBase);

}  // namespace quarnel
