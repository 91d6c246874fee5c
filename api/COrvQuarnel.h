/* Quarnel: storage of camera recordings on whole disks, read back by time.
 *
 * The one header a host includes. A host makes the service object with
 * fnNewClass, loads its disk array, starts the service, records through write
 * channels and plays back through read channels, stops the service and
 * destroys the object with fnDelClass. The maintenance functions work on one
 * disk at a time, with or without a service object.
 *
 * A disk is named by its number n; its drive is the letter 'C' + n (2 is E:).
 * Truth results are int: 1 (TRUE) or 0 (FALSE). */
#ifndef QUARNEL_API_CORVQUARNEL_H
#define QUARNEL_API_CORVQUARNEL_H

#include "quarnel_export.h"
#include "types.h"

#ifdef __cplusplus

/* Opaque channel handles; null means failure. A handle is the address of
 * the channel itself: once CloseWriteChannel or CloseReadChannel has
 * returned TRUE for it, it names nothing, and passing it to any operation
 * again is the host's fault (the library cannot tell it from a live one). */
typedef void* HWCHANNEL;
typedef void* HRCHANNEL;

/* The service interface. The order of the operations is the order of their
 * slots in the table of virtual functions and is part of the interface. */
class ORVQUARNEL_API COrvQuarnel {
 public:
  COrvQuarnel();
  COrvQuarnel(const COrvQuarnel&);
  COrvQuarnel& operator=(const COrvQuarnel&);

  /* 0 */ virtual int LoadDiskArray(unsigned int* uDisk, int iNumber) = 0;
  /* 1 */ virtual int ServiceStart() = 0;
  /* 2 */ virtual int ServiceStop() = 0;
  /* 3 */ virtual void GetLostDataCount(unsigned int* pCount) = 0;
  /* 4 */ virtual int GetCurrentDisk(unsigned int* pDisk) = 0;
  /* 5 */ virtual HWCHANNEL OpenWriteChannel(unsigned int dwID, unsigned char* pHead,
                                             unsigned int uHeadSize) = 0;
  /* 6 */ virtual int CloseWriteChannel(HWCHANNEL hWCHandle) = 0;
  /* 7 */ virtual int InputWirteChannel(HWCHANNEL hWCHandle, unsigned char* pBuf,
                                        unsigned int uBufLength, unsigned int dwType) = 0;
  /* 8 */ virtual int FlushWirteChannel(HWCHANNEL hWCHandle) = 0;
  /* 9 */ virtual HRCHANNEL OpenReadChannel(unsigned int dwID, PACKED_TIME tStart,
                                            PACKED_TIME tEnd) = 0;
  /* 10 */ virtual int CloseReadChannel(HRCHANNEL hRCHandle) = 0;
  /* 11 */ virtual int TimeTable(HRCHANNEL hRCHandle, TIME_TABLE_ENTRY** ppTable) = 0;
  /* 12 */ virtual int TimeSeek(HRCHANNEL hRCHandle, PACKED_TIME tSeek) = 0;
  /* 13 */ virtual int GetDataBlock(HRCHANNEL hRCHandle, unsigned char* pBuf,
                                    DATA_BLOCK_INFO* pInfo) = 0;
  /* 14 */ virtual int GetDiskArrayState(unsigned int* pCount, unsigned int* pState,
                                         unsigned int* pDisk) = 0;
};

/* The service object: made and destroyed only here. */
ORVQUARNEL_API int fnNewClass(COrvQuarnel** pp);
ORVQUARNEL_API int fnDelClass(COrvQuarnel** pp);

/* Disk maintenance. */
ORVQUARNEL_API int fnDiskFormat(unsigned int nDisk);
ORVQUARNEL_API int fnDiskFormatCancel(unsigned int nDisk);
ORVQUARNEL_API int fnDiskFormatProgress(unsigned int nDisk, unsigned int* pProgress);
ORVQUARNEL_API int fnGetFormatDiskSpace(unsigned int nDisk, QUARNEL_ULONG* pMB);
ORVQUARNEL_API int fnGetMaxBlockSize(QUARNEL_ULONG* pSize);
ORVQUARNEL_API int fnDiskFormatCheck(unsigned int nDisk);
ORVQUARNEL_API int fnDiskDataVerify(unsigned int nDisk);
ORVQUARNEL_API int fnDiskDataRecover(unsigned int nDisk);
ORVQUARNEL_API int fnDiskDataRecoverCancel(unsigned int nDisk);
ORVQUARNEL_API int fnDiskDataRecoverProgress(unsigned int nDisk, unsigned int* pProgress);

#endif /* __cplusplus */

#endif
