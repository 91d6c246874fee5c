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

#endif
