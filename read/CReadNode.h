// One read channel: the stored blocks of one channel ID inside a time range,
// the time table of contiguous segments built from them, a position that a
// seek moves, and buffers of two blocks that the read engine fills ahead of
// the host. The channel never touches the disk itself.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "platform/env.h"
#include "read/read_buffer_pool.h"
#include "store/CBlockSys.h"
#include "store/block_check.h"

namespace quarnel {

class CReadNode {
 public:
  // Asks pBlockSys once for the channel's blocks overlapping [tStart, tEnd)
  // and builds the time table. Never fails: a failed query or allocation is
  // logged and leaves an empty (or bufferless) channel. The block buffers
  // come from pBuffers, which outlives the channel, and go back to it.
  CReadNode(CBlockSys* pBlockSys, uint32_t dwChannel, ReadBufferPool* pBuffers,
            PACKED_TIME tStart, PACKED_TIME tEnd);
  // REQUIRES: the read engine holds no task for this channel and is not
  // reading for it (fnClrTask2 ran).
  virtual ~CReadNode();
  CReadNode(const CReadNode&) = delete;
  CReadNode& operator=(const CReadNode&) = delete;

  // Values of a buffer's iBuffState.
  enum BuffState : int { kBuffEmpty = 0, kBuffFilled = 1, kBuffRequested = 2 };

  // The channel's own table (null when nothing is stored); 1, or 0 for a
  // null ppTable.
  int fnGetTimeTable(TIME_TABLE_ENTRY** ppTable);
  // 1 when the position was set (also to "nothing left"), 0 when t lies
  // outside the range or nothing is stored.
  int fnTimeSeek(PACKED_TIME t);
  // How many blocks the channel reads ahead of the host: the engine reads
  // the next one while the host takes the last.
  static constexpr int kBufferedBlocks = 2;

  // 1 when the next block was marked requested; its ID and write tick are
  // the read task to hand to the engine. 0 leaves the outputs unchanged.
  int fnGetNextBlockID(uint32_t* pBlockID, uint32_t* pTick);
  // Whether fnGetNextBlockID would request a block now: one is left and a
  // buffer is free.
  bool fnCanRequest();
  // Of the nMax blocks that follow those requested, the IDs of the ones no
  // earlier call gave since the last seek, in play order; their number. The
  // engine has the system fetch them ahead where the system's own
  // read-ahead cannot see where the channel goes next.
  int fnBlocksAhead(int nMax, uint32_t* pBlockIDs);
  // Whether dwBlockID is among the channel's next nWithin blocks, those
  // requested included.
  bool fnPlaysSoon(uint32_t dwBlockID, int nWithin);
  // The IDs and ticks of the blocks requested and not yet uploaded, oldest
  // first; their number (at most kBufferedBlocks).
  int fnGetPendingBlocks(uint32_t* pBlockIDs, uint32_t* pTicks);
  // The engine's delivery of the requested block dwBlockID; dwReadError 1
  // when the read failed. With pCheck, the payload's check value is still
  // to be compared: fnGetDataBlock does it. Ignored unless that block is
  // requested (a seek dropped it).
  void fnUploadNewBlock(uint32_t dwBlockID, const uint8_t* pData, uint32_t dwLength,
                        uint32_t dwReadError, const PENDING_CHECK* pCheck = nullptr);
  // The buffer that waits for block dwBlockID, else null. The read engine
  // reads into it and then uploads it in place: nobody else touches a
  // requested buffer, and a seek or close waits for the read engine's read
  // in progress.
  // REQUIRES: called by the read engine holding its read lock.
  uint8_t* fnReadTarget(uint32_t dwBlockID);
  // RET_END, RET_WAIT or RET_DATA. pData must hold the maximum block size;
  // a null pData or pInfo is refused with RET_END and changes nothing.
  int fnGetDataBlock(uint8_t* pData, DATA_BLOCK_INFO* pInfo);

  // Whether a segment ending at tA is continued by a block starting at tB:
  // the same second or the next one, also across a full minute or hour, but
  // not across midnight.
  static int fnIsContinuous(const PACKED_TIME& tA, const PACKED_TIME& tB);

 protected:
  // Adopts pList (time-sorted, freed with FreeBlockList) in place of a query.
  CReadNode(BLOCK_NODE* pList, uint32_t dwChannel, ReadBufferPool* pBuffers,
            PACKED_TIME tStart, PACKED_TIME tEnd);

 private:
  // Allocates the block buffers; the first null (logged) when memory runs
  // out, and fewer buffers when only the first could be had.
  void fnAllocBlockBufs();
  // Takes pList as the block list and builds the time table.
  void fnInit(BLOCK_NODE* pList);
  void fnBuildTimeTable();
  // A new segment from pBlock, appended after pLast (null: the first).
  // Null when it cannot be allocated.
  static TIME_TABLE_ENTRY* fnNewSegment(const BLOCK_NODE* pBlock, TIME_TABLE_ENTRY* pLast);
  // Copies the seven meaningful bytes; the reserved one is left alone.
  static void CopyStamp(PACKED_TIME* pDst, const PACKED_TIME& src);

  // Fixed after construction; read without a lock.
  const uint32_t m_dwChannel;
  TIME_TABLE_ENTRY* m_ptimetable = nullptr;
  CBlockSys* const m_pBlockSys;
  ReadBufferPool* const m_pBuffers;  // also gives the buffers' size
  PACKED_TIME m_tStart;
  PACKED_TIME m_tEnd;
  BLOCK_NODE* m_blockList = nullptr;

  // Held by the host for a whole take or seek, so that a seek never hands
  // out the buffer being copied out; the read engine never takes it (the
  // lock order: see api/CDiskGroup.h).
  qplat::Lock m_hTakeLock ACQUIRED_BEFORE(m_hMutex);
  // Taken last of the engine locks, and never for a block's copy.
  qplat::Lock m_hMutex;

  // One block held or asked for. Those in use follow one another from
  // m_iFront, oldest first, so blocks reach the host in their order.
  struct BLOCK_BUFFER {
    int iBuffState = kBuffEmpty;
    uint8_t* pBlockBuf = nullptr;  // fixed after construction
    DATA_BLOCK_INFO info = {};
    uint32_t dwBlockID = 0;
    uint32_t dwTick = 0;
    bool bCheckDue = false;  // a filled block whose check value waits for the take
    PENDING_CHECK check = {};
  };
  // The i-th buffer from the front.
  BLOCK_BUFFER& Buffer(int i) REQUIRES(m_hMutex);
  // The requested buffer that waits for dwBlockID, or null.
  BLOCK_BUFFER* RequestedBuffer(uint32_t dwBlockID) REQUIRES(m_hMutex);
  // Buffers in use from the front.
  int BuffersInUse() REQUIRES(m_hMutex);
  // A block is left and a buffer is free for it.
  bool CanRequest() REQUIRES(m_hMutex);

  // Fixed after construction: 1 or kBufferedBlocks.
  int m_nBuffers = 1;

  // Host threads and the read worker.
  BLOCK_NODE* m_pCurBlock GUARDED_BY(m_hMutex) = nullptr;
  // How many blocks from m_pCurBlock on fnBlocksAhead has given.
  int m_nGivenAhead GUARDED_BY(m_hMutex) = 0;
  BLOCK_BUFFER m_aBuffers[kBufferedBlocks] GUARDED_BY(m_hMutex);
  int m_iFront GUARDED_BY(m_hMutex) = 0;
};

}  // namespace quarnel
