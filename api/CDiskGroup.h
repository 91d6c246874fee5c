// The service object behind COrvQuarnel: holds the disk array, starts and
// stops the engines in a fixed order and routes every channel operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <set>

#include "COrvQuarnel.h"
#include "common/platform_allocator.h"
#include "platform/env.h"
#include "read/read_buffer_pool.h"
#include "store/CBlockSys.h"

namespace quarnel {

class CJudger;
class CReadNode;
class CRTasks;
class CWTasks;
class CWriteNode;

class CDiskGroup : public COrvQuarnel {
 public:
  CDiskGroup();
  // Runs the stop first when the service still works.
  virtual ~CDiskGroup();
  // Objects come from the platform's allocator, which can refuse.
  static void* operator new(size_t nBytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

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
  // Blocks the write queue has room for: its own and one per open write
  // channel; 0 without a recording service.
  uint32_t WriteQueueCapacity() const;
  // A read-only service opens no write channel and writes nothing to the
  // volumes (see CBlockSys::SetReadOnly). False while the service works.
  int SetReadOnly(bool bReadOnly);

 private:
  // Hands the read engine the next block of a read channel; false when the
  // channel has none to request.
  bool RequestNextBlock(void* hRCHandle);
  // Cancels the maintenance jobs, shuts the block store down and then waits
  // for the jobs that still run. The result of the shutdown.
  int StopBlockStore();
  // Undoes a start that failed after the block store started.
  void AbandonStart(bool bWriteEngineStarted);

  // All of these are changed only on the host's controlling thread, never at
  // the same time as a channel operation; channel operations only read them.
  CRTasks* m_rtasks = nullptr;
  CWTasks* m_wtasks = nullptr;
  CJudger* m_judger = nullptr;
  CBlockSys m_blockSys;
  // Read channels take their buffers from it and give them back; emptied
  // when the service stops. Locks itself.
  ReadBufferPool m_readBuffers;
  int32_t m_uDisk[MAX_DISKS];
  std::atomic<uint32_t> m_bwork{0};

  // The channels of one kind that the host holds; their memory comes from
  // the platform layer, so that a listing can be made to fail.
  template <typename Node>
  using ChannelSet = std::set<Node*, std::less<Node*>, PlatformAllocator<Node*>>;
  // Lists a channel the host now holds; false when there is no memory for
  // it, and the caller frees the channel.
  template <typename Node>
  bool ListChannel(ChannelSet<Node>* pSet, Node* pNode, uint32_t dwID);
  // Unlists a channel; false when the handle names none of this service.
  template <typename Node>
  bool UnlistChannel(ChannelSet<Node>* pSet, Node* pNode);

  // The lock order of the whole service, never reversed:
  //   1. the read engine's m_hMutex (CRTasks), held for a whole read;
  //   2. the arbiter (CJudger), held by the write thread for a batch and by
  //      the read worker for a block of the disk being written;
  //   3. the block store's m_csWrite (CBlockSys), inside each block write,
  //      each read of the disk being written and each scan of it;
  //   4. a read channel's m_hTakeLock (CReadNode), host threads only, for
  //      a block's copy to the host or a seek;
  //   5. a read channel's m_hMutex (CReadNode), inside the upload;
  //   6. the log's pool lock (CDataBufManage), for a moment, under any of
  //      them.
  // Taken alone, with at most the log's inside: the write queue's
  // m_lkQueue (CWTasks; never around a disk call), the turn bookkeeping
  // m_lkTurns (TurnTaking) of the arbiter and of m_csWrite (also just
  // inside m_csWrite), the read engine's task list m_lkList
  // (CRTasks; also just inside its m_hMutex), the prefetcher's hint queue
  // m_lkHints (CPrefetcher; also just inside the read engine's m_hMutex),
  // the read helpers' batch lock m_lkBatch (ReadHelpers; also just inside
  // the read engine's m_hMutex, the arbiter and m_csWrite, which the worker
  // holds for its helpers' reads), the read channels' buffer pool m_lkKept
  // (ReadBufferPool), m_lkChannels
  // below, and the platform's test-seam locks.
  // Only the block store's m_csWrite is re-entrant (a block write that
  // changes track or disk takes it again), and only the arbiter is waited
  // for with a time-out; every other lock is a plain qplat::Lock.
  //
  // The channels the host holds, across stops and starts, so that a stop
  // can store what the write channels gathered and a close after the stop
  // can free them.
  qplat::Lock m_lkChannels;
  ChannelSet<CWriteNode> m_setWriteChannels GUARDED_BY(m_lkChannels);
  ChannelSet<CReadNode> m_setReadChannels GUARDED_BY(m_lkChannels);
};

// fnNewClass and fnDelClass.
int NewDiskGroup(COrvQuarnel** pp);
int DeleteDiskGroup(COrvQuarnel** pp);

}  // namespace quarnel
