// The interface class's own members, defined here so that the library
// exports them for hosts that link to the class.
#include "COrvQuarnel.h"

#include <cstddef>

COrvQuarnel::COrvQuarnel() = default;
COrvQuarnel::COrvQuarnel(const COrvQuarnel&) = default;
COrvQuarnel& COrvQuarnel::operator=(const COrvQuarnel&) = default;

// The records that cross the boundary keep their layout on every build.

static_assert(sizeof(PACKED_TIME) == 8, "PACKED_TIME");
static_assert(offsetof(PACKED_TIME, byMonth) == 2 && offsetof(PACKED_TIME, bySecond) == 6,
              "PACKED_TIME fields");
static_assert(sizeof(DATA_BLOCK_INFO) == 40, "DATA_BLOCK_INFO is ten 32-bit words");
static_assert(offsetof(DATA_BLOCK_INFO, dwReadError) == 0 &&
                  offsetof(DATA_BLOCK_INFO, dwSegmentStart) == 4 &&
                  offsetof(DATA_BLOCK_INFO, tStart) == 8 && offsetof(DATA_BLOCK_INFO, tEnd) == 16 &&
                  offsetof(DATA_BLOCK_INFO, dwChannel) == 24 &&
                  offsetof(DATA_BLOCK_INFO, dwDataType) == 28 &&
                  offsetof(DATA_BLOCK_INFO, dwBuffLength) == 32 &&
                  offsetof(DATA_BLOCK_INFO, dwHeadSize) == 36,
              "DATA_BLOCK_INFO fields");
static_assert(offsetof(TIME_TABLE_ENTRY, tStart) == 0 && offsetof(TIME_TABLE_ENTRY, tEnd) == 8 &&
                  offsetof(TIME_TABLE_ENTRY, byDataType) == 16 &&
                  offsetof(TIME_TABLE_ENTRY, dwTotalSize) == 20 &&
                  offsetof(TIME_TABLE_ENTRY, pNext) == 24,
              "TIME_TABLE_ENTRY fields");
static_assert(sizeof(TIME_TABLE_ENTRY) == (sizeof(void*) == 4 ? 28 : 32), "TIME_TABLE_ENTRY");
static_assert(sizeof(QUARNEL_ULONG) == 4, "sizes at the boundary are 32 bits");
static_assert(sizeof(COrvQuarnel) == sizeof(void*), "the interface holds only its table");
