// The block store engine: turns a list of formatted volumes into one ring of
// 2 MB block slots, keeps every volume's index in memory, writes blocks at
// the cursor, moves the cursor round the ring, writes the changed index back,
// and answers block queries and block reads.
//
// A disk is named three ways, never to be mixed: its disk number n (what the
// host configures), its drive letter 'C' + n (block IDs, index entries,
// paths), and its position in m_uDiskNo (every per-disk array here).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/geometry.h"
#include "common/types.h"
#include "platform/env.h"
#include "store/block_check.h"
#include "store/data_sync.h"
#include "store/slot_reads.h"
#include "store/turn_taking.h"
#include "store/volume_layout.h"
#include "store/volume_paths.h"

namespace quarnel {

// One element of the time-sorted list that QueryBlocks hands its caller.
struct BLOCK_NODE {
  PACKED_TIME tStart;
  PACKED_TIME tEnd;
  uint32_t dwBlockID;       // drive letter << 24 | block number
  uint8_t byHeadSize;
  uint8_t bySegmentStart;
  uint8_t byDataType;
  uint32_t dwDataLength;
  uint32_t dwTick;
  BLOCK_NODE* pNext;
};

// Frees a list that QueryBlocks returned.
void FreeBlockList(BLOCK_NODE* pHead);

struct WRITE_CURSOR {
  uint32_t dwPos = 0;           // offset of the next slot in the track file
  uint32_t dwTrack = 0;
  int32_t iTrackFile = -1;      // open for writing
  uint32_t dwIndexCommit = kIndexHeadSize;  // written back up to here
  uint32_t dwIndexEnd = kIndexHeadSize;     // changed in memory up to here
  uint32_t dwCommitTick = 0;    // tick of the last write-back attempt
  int32_t iIndexFile = -1;      // the current disk's trackindex, for writing
  int32_t iDisk = -1;           // position of the current disk
  char cDisk = 'E';
};

// A pooled read-only track file.
struct READ_HANDLE {
  uint32_t bUsed = 0;
  PACKED_TIME tLastUse = {};
  char cDisk = '0';
  int32_t iFile = -1;
  uint32_t dwTrack = 0x7FFFFFFF;
  bool bReadAhead = true;  // as opened
};

// A block's slot: its disk, track and offset in the track file.
struct SLOT_PLACE {
  char cDisk = '0';
  uint32_t dwTrack = 0;
  int64_t iOffset = 0;
};

constexpr int kReadPoolSize = 16;
// Milliseconds between two index write-backs while recording.
constexpr uint32_t kIndexCommitPeriod = 300000;

class CBlockSys {
 public:
  CBlockSys();
  // Releases nothing: ShutDown does.
  virtual ~CBlockSys();
  CBlockSys(const CBlockSys&) = delete;
  CBlockSys& operator=(const CBlockSys&) = delete;

  // --- Start, stop and addressing (startup.cc) ---
  // REQUIRES: no task engine runs.
  int StartUp(const uint32_t* pDisks, int32_t nDisks);
  // 1, or 0 (logged) when the index could not be written back.
  // REQUIRES: the task engines have stopped.
  int ShutDown();
  int32_t GetIntFromDisk(char cLetter);
  static char GetCharFromDisk(uint32_t nDisk);
  int32_t OpenTrackFile(char cLetter, uint32_t dwFirst, uint32_t dwLimit,
                        uint32_t* pTrack);
  // 0, or -1 (nothing stored) when no disk's index was read.
  int LocateWritePosition(uint32_t* pTrack, uint32_t* pPos, char* pLetter);
  // Takes the blocks written after each volume's last index write-back into
  // its index and writes that back (block_recovery.cc). pUnstoredFrom[i]:
  // for position i, the index offset from which entries taken back could
  // not be stored, else 0.
  // REQUIRES: no task engine runs; the indexes are loaded, m_nDisks set.
  void RecoverWrittenBlocks(uint32_t* pUnstoredFrom) REQUIRES(m_csWrite);
  void RefreshIndexTimes(uint8_t* pIndex);
  static int ScanIndexTimes(const uint8_t* pFirstEntry, uint32_t nEntries,
                            PACKED_TIME* pEnd, PACKED_TIME* pBegin);
  int GetDiskList(uint32_t* pCount, uint32_t* pState, uint32_t* pDisk);
  int32_t GetCurrentDisk(char* pDisk);

  // --- Index write-back (index_writeback.cc) ---
  int UpdateIndexHead(int bClosed) REQUIRES(m_csWrite);
  // A write-back that fails stays due: the next block write makes it again.
  // Each write-back also makes those kept from disks left before.
  int UpdateIndex(int bClosed) REQUIRES(m_csWrite);
  // The stop's write-back: the current disk's window and header (closed),
  // its index reopened when a failure had closed it, and every window kept
  // from a disk left before. 1 when all of it reached the disks.
  int WriteBackAtStop() REQUIRES(m_csWrite);
  int RecoverTimeErr(uint8_t* pEntries, uint32_t nEntries);
  static int32_t TimeDiff(const PACKED_TIME* pA, const PACKED_TIME* pB);

  // --- Durability of written blocks (data_sync.cc) ---
  // Makes the track files that hold pending blocks durable. 1, or 0 (logged,
  // m_bWriteOK 0, the blocks stay pending).
  int SyncWrittenData() REQUIRES(m_csWrite);
  // Makes the track files of blocks nFirst to nLast of a disk durable. False
  // (logged) at the first that fails.
  bool SyncTracks(char cDisk, uint32_t nFirst, uint32_t nLast) REQUIRES(m_csWrite);

  // --- Rotation and write test (rotation.cc) ---
  int SwitchFile() REQUIRES(m_csWrite);
  int SwitchDisk(int bFull);
  int OpenCurDisk();
  int SelectNextDisk(int bInvert, char* pLetter, int32_t* pIndexFile) REQUIRES(m_csWrite);
  int FindOldestDisk(const uint32_t* pExcluded, char* pLetter);
  int ProbeDisks();
  int ProbeDisk(int32_t iPosition);
  uint32_t GetCurDiskState();

  // --- Block writing (write_block.cc) ---
  // pBlock is a whole 0x200000-byte slot; its first 56 bytes are replaced by
  // the finished header.
  int WriteBlock(uint8_t* pBlock);
  // Records a block written into slot nBlock in a volume's in-memory index:
  // its entry and the header's times and has-data flag.
  static void NoteBlockInIndex(uint8_t* pIndex, uint32_t nBlock, const BLOCK_HEAD& head);

  // --- Queries and reads (query.cc, read_block.cc) ---
  int32_t QueryBlocks(uint32_t dwChannel, PACKED_TIME tQueryStart,
                      PACKED_TIME tQueryEnd, BLOCK_NODE** ppList);
  // With pCheck, the payload is not compared with the head's check value:
  // *pCheck is for the caller to compare (PassesBlockCheck) before the
  // payload is used. Valid only when the read returned 0. bReadAhead false
  // asks the system to read only the slot, for a block whose neighbours are
  // not read next.
  // REQUIRES: called on the read engine's worker only (the pool has no lock).
  int32_t ReadBlock(uint32_t dwBlockID, uint32_t dwTick, uint8_t* pBuf,
                    uint32_t* pdwLen, PENDING_CHECK* pCheck = nullptr, bool bReadAhead = true);
  // Reads nReads blocks whole from their slots at once, one on each of
  // pRunner's threads, under ReadBlock's rules for the disk being written;
  // each SLOT_READ gives its own result.
  // REQUIRES: called on the read engine's worker only; nReads no more than
  // pRunner has threads.
  void ReadSlots(SLOT_READ* aReads, int nReads, ParallelSlotReads* pRunner);
  // Where block dwBlockID's slot lies; false when it cannot be found (its
  // read will say so).
  // REQUIRES: called on the read engine's worker only.
  bool SlotOfBlock(uint32_t dwBlockID, SLOT_PLACE* pPlace);
  // Asks the system to start reading a slot into its cache, for a read soon
  // after, through a descriptor of its own: any thread may call it.
  static void PrefetchSlot(const SLOT_PLACE& place);
  // The pooled descriptor of a track, opened when it is not pooled, with the
  // read-ahead asked for; -1, logged, when it cannot be opened.
  int32_t GetReadHandle(char cDisk, uint32_t dwTrackIndex, bool bReadAhead = true);
  // Gives the pooled descriptor iFile the read-ahead asked for, when it has
  // another.
  void HintReadAhead(int32_t iFile, bool bReadAhead);
  int32_t RefreshHandlePool(READ_HANDLE rec);

  // Write-health flag, read by the write task engine.
  uint32_t WriteOK() const { return m_bWriteOK.load(); }
  bool Started() const { return m_bStart.load() != 0; }
  // A read-only engine reads the volumes and writes nothing to them, so that
  // it may run beside another process that records on them: it takes no
  // write position and keeps blocks it takes back in memory.
  // REQUIRES: not started.
  void SetReadOnly(bool bReadOnly) { m_bReadOnly = bReadOnly; }
  bool ReadOnly() const { return m_bReadOnly; }


 protected:
  // One volume's part of RecoverWrittenBlocks, giving its pUnstoredFrom
  // value. tNewest: the newest end time of every stored index; pPayload:
  // room for one block's payload.
  uint32_t RecoverDisk(int32_t iPosition, const PACKED_TIME& tNewest, uint8_t* pPayload)
      REQUIRES(m_csWrite);
  // Start-up: opens the cursor's disk for writing at its track (or the next
  // track that opens, from slot 0); false, logged, with nothing left open.
  bool OpenWriteFiles(WRITE_CURSOR* pCursor);
  // Start-up when the disk chosen cannot be opened: the next disk a disk
  // change would take (with the same tries), at its first track.
  bool OpenOtherDisk(WRITE_CURSOR* pCursor);
  // Closes *pFile when it is open and marks it closed.
  static void CloseFile(int32_t* pFile);
  // The index buffer of the cursor's disk, or null.
  uint8_t* CurIndexBuf() const REQUIRES(m_csWrite);
  // Frees every in-memory index.
  void ReleaseIndexBuffers();
  // Replaces the cursor as a whole, once no query scans the disk it names
  // outside m_csWrite (it waits for such a scan to end).
  // REQUIRES: m_csWrite held, or no task engine runs.
  void SetCursor(const WRITE_CURSOR& cursor) REQUIRES(m_csWrite);
  // Where a block lies: its volume's position in m_pIndexBuf, its track and
  // slot; or why it cannot be found.
  enum class SlotLookup { kFound, kNoIndex, kNoGeometry };
  SlotLookup LocateSlot(uint32_t dwBlockID, int32_t* piPosition, uint32_t* pdwTrack,
                        uint32_t* pdwSlot);
  // LocateSlot, with ReadBlock's log lines when the slot cannot be found.
  bool FindSlot(uint32_t dwBlockID, uint32_t* pdwTrack, uint32_t* pdwSlot);
  // Whether a head read (nHeadRead bytes of it) is dwBlockID's, with a
  // payload that fits a buffer; logged when not.
  static bool HeadIsOfBlock(const BLOCK_HEAD& head, int32_t nHeadRead, uint32_t dwBlockID,
                            uint32_t dwTick);
  // One of ReadSlots' reads, on a thread of pRunner's.
  int32_t ReadWholeSlot(SlotFiles* pFiles, SLOT_READ* pRead);
  // ReadBlock's seek and two reads of one slot, with its checks and logs.
  // REQUIRES: m_csWrite held when the slot may be written meanwhile.
  int32_t ReadBlockSlot(uint32_t dwBlockID, uint32_t dwTick, uint8_t* pBuf, uint32_t* pdwLen,
                        PENDING_CHECK* pCheck, bool bReadAhead);

  // The write-back window of a disk that writing left although its index
  // could not be written back; made again with every later write-back.
  struct LEFT_WRITEBACK {
    bool bDue = false;
    uint32_t dwCommit = 0;
    uint32_t dwEnd = 0;
  };
  // Sets the current disk's header fields that a write-back stores.
  void StampIndexHead(uint8_t* pIndex, int bClosed) REQUIRES(m_csWrite);
  // Keeps the current disk's window, with its header closed, as left.
  void KeepLeftWriteBack() REQUIRES(m_csWrite);
  // Writes back every kept window; each that fails stays kept.
  void WriteLeftWriteBacks() REQUIRES(m_csWrite);

  // m_csWrite's place in the lock order: see api/CDiskGroup.h.

  // Shared by the write thread, the disk-check thread and the host threads.
  std::atomic<uint32_t> m_bWriteOK{1};

  // Written on the write thread, and by StartUp and ShutDown while no
  // engine runs, always under m_csWrite; readers of the disk being written
  // take it too.
  int32_t m_iUsedDisk[kDiskSlots] GUARDED_BY(m_csWrite) = {};
  int32_t m_nUsedDisk GUARDED_BY(m_csWrite) = 0;
  WRITE_CURSOR m_cursor GUARDED_BY(m_csWrite);
  // The cursor's last write-back failed; it is made again at the next block.
  bool m_bIndexDue GUARDED_BY(m_csWrite) = false;
  // Per position: a disk's window kept when writing left it.
  LEFT_WRITEBACK m_leftWriteBack[kDiskSlots] GUARDED_BY(m_csWrite);

  std::atomic<uint32_t> m_bStart{0};
  bool m_bReadOnly = false;  // fixed while started
  // The cursor's drive letter, for readers that take no lock.
  std::atomic<char> m_cCurDisk{'E'};
  // Counts the cursor's replacements, each after m_cCurDisk took its new
  // letter: a reader without m_csWrite that finds it unchanged after its
  // read knows that writing did not come onto its disk meanwhile.
  std::atomic<uint32_t> m_nCursorMoves{0};

  // Held by WriteBlock for its whole run, by SwitchDisk and OpenCurDisk
  // (so the cursor changes only under it), by ReadBlock for a block of the
  // disk being written, and by QueryBlocks while it scans that disk.
  qplat::CriticalSection m_csWrite;
  // Queries waiting for m_csWrite, which the writer and the reader take
  // again block after block; each of those two, after a block, lets the
  // queries waiting then get in, each within kWriteLockCourtesyMs.
  TurnTaking m_csWriteTurns;
  static constexpr uint32_t kWriteLockCourtesyMs = 50;
  // Per position: queries scanning that disk's index outside m_csWrite. A
  // query counts itself in under m_csWrite; writing enters a disk only
  // once its count is 0 (SetCursor waits on m_evScanEnded, which each scan
  // that brings a count to 0 sets), so no entry is written during a scan.
  std::atomic<uint32_t> m_nScans[kDiskSlots] = {};
  qplat::Event m_evScanEnded;

  // Set by StartUp, fixed until the next StartUp.
  int32_t m_nDisks = 0;
  uint32_t m_uDiskNo[kDiskSlots] = {};
  // Per position: 1 = the last write test passed. Written by the write and
  // disk-check threads, read by host threads.
  std::atomic<uint32_t> m_bWriteTest[kDiskSlots];
  // Per position: the disk's whole trackindex, or null. Guarded by
  // m_csWrite for the disk being written.
  uint8_t* m_pIndexBuf[kDiskSlots] = {};

  // Read worker only.
  READ_HANDLE m_readPool[kReadPoolSize];

  // Blocks written but not yet durable; kept like the cursor.
  CUnsyncedBlocks m_unsynced GUARDED_BY(m_csWrite);
  // Milliseconds a written block may wait to be made durable.
  const uint32_t m_dwSyncPeriod = DataSyncPeriodMillis();
};

}  // namespace quarnel
