/* Types and constants shared by the library and its hosts. Plain C layout:
   this header is installed beside COrvQuarnel.h. */
#ifndef QUARNEL_COMMON_TYPES_H
#define QUARNEL_COMMON_TYPES_H

#pragma pack(push, 1)
/* A local time stamp: two values compare field by field, unsigned, from the
   year down to the second; byReserved is written as 0 and never compared.
   All zero means "no time". */
typedef struct PACKED_TIME {
  unsigned short wYear;
  unsigned char byMonth;
  unsigned char byDay;
  unsigned char byHour;
  unsigned char byMinute;
  unsigned char bySecond;
  unsigned char byReserved;
} PACKED_TIME;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(PACKED_TIME) == 8, "PACKED_TIME is two 32-bit words");
#endif

/* Entries of the host's disk array. */
#define MAX_DISKS 26

/* Results of GetDataBlock. */
#define RET_END 0  /* nothing ready or under way: the channel has ended */
#define RET_WAIT 1 /* the next block is being read: ask again later */
#define RET_DATA 2 /* a block was delivered */

/* What GetDataBlock tells about the block it delivered: ten 32-bit words. */
typedef struct DATA_BLOCK_INFO {
  unsigned int dwReadError;    /* 1: the read failed; the bytes are not the block's */
  unsigned int dwSegmentStart; /* 1: first block after the channel was opened or flushed */
  PACKED_TIME tStart;
  PACKED_TIME tEnd;
  unsigned int dwChannel;
  unsigned int dwDataType;
  unsigned int dwBuffLength;   /* bytes copied into the host's buffer */
  unsigned int dwHeadSize;     /* channel head data at the start of the payload */
} DATA_BLOCK_INFO;

/* One contiguous recording segment; the list belongs to the read channel. */
typedef struct TIME_TABLE_ENTRY {
  PACKED_TIME tStart;
  PACKED_TIME tEnd;
  unsigned char byDataType;
  unsigned int dwTotalSize;    /* data bytes, the repeated head data counted once */
  struct TIME_TABLE_ENTRY* pNext;
} TIME_TABLE_ENTRY;

#endif
