// The service object behind COrvQuarnel: holds the disk array, starts and
// stops the engines in a fixed order and routes every channel operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "COrvQuarnel.h"
#include "store/CBlockSys.h"

namespace quarnel {

class CJudger;
class CRTasks;
class CWTasks;

class CDiskGroup : public COrvQuarnel {
 public:
  CDiskGroup();
  // Runs the stop first when the service still works.
  virtual ~CDiskGroup();

  int LoadDiskArray(unsigned int* uDisk, int iNumber) override;
  int ServiceStart() override;
  int ServiceStop() override;
  void GetLostDataCount(unsigned int* pCount) override;
  int GetCurrentDisk(unsigned int* pDisk) override;
  HWCHANNEL OpenWriteChannel(unsigned int dwID, unsigned char* pHead,
                             unsigned int uHeadSize) override;
  int CloseWriteChannel(HWCHANNEL hWCHandle) override;
  int InputWirteChannel(HWCHANNEL hWCHandle, unsigned char* pBuf,
                        unsigned int uBufLength, unsigned int dwType) override;
  int FlushWirteChannel(HWCHANNEL hWCHandle) override;
  HRCHANNEL OpenReadChannel(unsigned int dwID, PACKED_TIME tStart,
                            PACKED_TIME tEnd) override;
  int CloseReadChannel(HRCHANNEL hRCHandle) override;
  int TimeTable(HRCHANNEL hRCHandle, TIME_TABLE_ENTRY** ppTable) override;
  int TimeSeek(HRCHANNEL hRCHandle, PACKED_TIME tSeek) override;
  int GetDataBlock(HRCHANNEL hRCHandle, unsigned char* pBuf,
                   DATA_BLOCK_INFO* pInfo) override;
  int GetDiskArrayState(unsigned int* pCount, unsigned int* pState,
                        unsigned int* pDisk) override;

  // Whether the number names a usable drive: at most 23, and its root a
  // fixed or network drive.
  static int fnDiskExist(unsigned int nDisk);
  int DiskCount() const;

 private:
  // Hands the read engine the next block of a read channel; false when the
  // channel has none to request.
  bool RequestNextBlock(void* hRCHandle);
  // Undoes a start that failed after the block store started.
  void AbandonStart(bool bWriteEngineStarted);

  // All of these are changed only on the host's controlling thread, never at
  // the same time as a channel operation; channel operations only read them.
  CRTasks* m_rtasks = nullptr;
  CWTasks* m_wtasks = nullptr;
  CJudger* m_judger = nullptr;
  CBlockSys m_blockSys;
  int32_t m_uDisk[MAX_DISKS];
  std::atomic<uint32_t> m_bwork{0};
};

// fnNewClass and fnDelClass.
int NewDiskGroup(COrvQuarnel** pp);
int DeleteDiskGroup(COrvQuarnel** pp);

}  // namespace quarnel
