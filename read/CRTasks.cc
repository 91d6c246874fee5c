#include "read/CRTasks.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "store/CJudger.h"
#include "common/geometry.h"
#include "log/CLogService.h"
#include "read/CReadNode.h"
#include "read/read_buffer_pool.h"
#include "store/CBlockSys.h"

namespace quarnel {

namespace {

constexpr uint32_t kArbiterWaitMs = 10;
// A read up to this many slots after the last one follows it.
constexpr uint32_t kNearSlots = 2;
// Blocks of a channel reading slots apart that are fetched ahead of its
// reads: one read in flight leaves the disk idle between two slots. Eight
// played sixteen channels of sixteen cameras slower.
constexpr int kLoneBlocksAhead = 4;
// How far ahead a channel's blocks are looked for, to tell whether it reads
// the slot before one fetched ahead: past the slots fetched ahead, as
// another channel may have fallen behind.
constexpr int kReadersWithin = kLoneBlocksAhead + CReadNode::kBufferedBlocks;
// Channels looked at; a hint missed for one beyond them is only a hint
// given for nothing.
constexpr int kReadersLooked = 32;
// From this many channels with reads queued on, the worker reads slots
// several at once, whole and without the cache: its own copies of sixteen
// channels' blocks into as many buffers ran slower than the disk, while one
// to four channels played straight through faster on the system's
// read-ahead. A slot that follows none just read is read so too, whatever
// the channels: the system reads a slot it finds in no run in small pieces
// one after another, while a read that skips the cache asks the disk for
// the whole slot at once.
constexpr int kManyChannels = 8;
// How far after a batch's first slot its other slots may lie.
constexpr uint32_t kBatchReach = 2 * ReadHelpers::kWidth;

}  // namespace

CRTasks::CRTasks(CBlockSys* pBlockSys, uint32_t dwBufSize, CJudger* pJudger)
    : m_pJudger(pJudger), m_pBlockSys(pBlockSys), m_dwBufSize(dwBufSize) {
  if (m_dwBufSize != 0) {
    m_pReadBuf = static_cast<uint8_t*>(qplat::MemAlloc(m_dwBufSize));
    if (m_pReadBuf == nullptr) {
      WriteLog(&g_oLogService, "CRTasks::CRTasks-----malloc(%u) to m_pReadBuf failed",
               m_dwBufSize);
    }
  }
}

CRTasks::~CRTasks() {
  // A worker left running would go on using this object.
  if (m_hThread != nullptr) fnStop();
  fnClrTask();
  qplat::MemFree(m_pReadBuf);
}

uint32_t BLOCK_READ_Thread(CRTasks* pTasks) {
  while (pTasks->m_bStop.load() != 1) {
    // A task that waited for the writer is tried again at once: the
    // arbiter's time-out was the pause.
    if (!pTasks->fnExcTask() && !pTasks->HasTasks()) pTasks->m_evTask.Wait(qplat::kInfinite);
  }
  pTasks->m_bStop = 0;
  return 0;
}

bool CRTasks::HasTasks() {
  qplat::LockHold hold(&m_lkList);
  return !m_taskList.empty();
}

int CRTasks::fnStart() {
  if (m_hThread != nullptr) {
    WriteLog(&g_oLogService, "CRTasks::fnStart-----BLOCK_READ_Thread already runs");
    return 0;
  }
  fnClrTask();
  m_hThread = qplat::StartThread([this] { return BLOCK_READ_Thread(this); });
  if (m_hThread == nullptr) {
    WriteLog(&g_oLogService, "CRTasks::fnStart-----StartThread(BLOCK_READ_Thread) failed: %s",
             GetLastErrorText().c_str());
    return 0;
  }
  // Without them every block is read on the worker, only slower.
  const bool bHelpers = qplat::FileDirectReads() && m_helpers.Start();
  // With the helpers a channel reading slots apart has each slot read whole
  // instead. Without the prefetcher it is read all the same, only slower;
  // where the system fetches nothing ahead, its hints would only open and
  // close track files.
  if (!bHelpers && qplat::FilePrefetchFetches()) m_prefetcher.fnStart();
  return 1;
}

int CRTasks::fnStop() {
  if (m_hThread != nullptr) {
    m_bStop = 1;
    m_evTask.Set();
    m_hThread->Join();
    m_hThread.reset();
  }
  m_prefetcher.fnStop();
  m_helpers.Stop();
  fnClrTask();
  return 1;
}

int CRTasks::fnAddTask(uint32_t dwBlockID, uint32_t dwTick, CReadNode* pReadNode) {
  bool bQueued = true;
  {
    // Only the list's own lock: a host that asks for its next block does
    // not wait for the read in progress.
    qplat::LockHold hold(&m_lkList);
    try {
      m_taskList.push_back(READ_TASK{dwBlockID, dwTick, pReadNode, m_nQueued});
      ++m_nQueued;
    } catch (const std::bad_alloc&) {
      bQueued = false;
    }
  }
  if (!bQueued) {
    WriteLog(&g_oLogService, "CRTasks::fnAddTask-----no memory for the task, BlockID=%u",
             dwBlockID);
    // The channel waits for this read: it gets a failed one instead, or it
    // would answer RET_WAIT for ever.
    pReadNode->fnUploadNewBlock(dwBlockID, nullptr, 0, 1);
    return 0;
  }
  m_evTask.Set();
  return 1;
}

CRTasks::TaskList::iterator CRTasks::NextTask() {
  // Each round sweeps in slot order from its lowest slot (a round begun
  // because a block waits for the writer goes on after that block instead):
  // channels played together ask for neighbouring slots, and reading those
  // one after another lets the system read ahead. A round takes the tasks
  // queued before it began, and of those queued since, the ones ahead of the
  // sweep and inside the slots the round began with. Beginning each round at
  // its lowest slot, not where the last one ended, and those late joins let
  // a channel that fell behind the others catch up, instead of being read a
  // block or two a round, out of order, for the rest of its play. Late tasks
  // join at most as many times as the round had tasks at its start, so that
  // neither a channel asking for ever later slots nor one catching up keeps
  // another waiting: every task waits at most two rounds.
  const uint32_t nQueuedAtRound = m_nQueuedAtRound;
  const uint32_t dwLastRead = m_dwLastRead;
  const uint32_t dwRoundEnd = m_nLateJoinsLeft > 0 ? m_dwRoundEnd : 0;
  const auto bLate = [nQueuedAtRound](const READ_TASK& task) {
    return static_cast<int32_t>(task.dwQueued - nQueuedAtRound) >= 0;
  };
  const auto itInRound = NextInSlotOrder([&](const READ_TASK& task) {
    return !bLate(task) || (task.dwBlockID > dwLastRead && task.dwBlockID <= dwRoundEnd);
  });
  if (itInRound != m_taskList.end()) {
    if (bLate(*itInRound)) --m_nLateJoinsLeft;
    return itInRound;
  }
  BeginRound();
  return std::min_element(m_taskList.begin(), m_taskList.end(),
                          [](const READ_TASK& a, const READ_TASK& b) {
                            return a.dwBlockID < b.dwBlockID;
                          });
}

void CRTasks::BeginRound() {
  m_nQueuedAtRound = m_nQueued;
  m_nLateJoinsLeft = static_cast<uint32_t>(m_taskList.size());
  m_dwRoundEnd = 0;
  for (const READ_TASK& task : m_taskList) {
    if (task.dwBlockID > m_dwRoundEnd) m_dwRoundEnd = task.dwBlockID;
  }
}

template <typename Pred>
CRTasks::TaskList::iterator CRTasks::NextInSlotOrder(Pred bTakes) {
  auto itNext = m_taskList.end();
  auto itLowest = m_taskList.end();
  for (auto it = m_taskList.begin(); it != m_taskList.end(); ++it) {
    if (!bTakes(*it)) continue;
    if (itLowest == m_taskList.end() || it->dwBlockID < itLowest->dwBlockID) itLowest = it;
    if (it->dwBlockID > m_dwLastRead &&
        (itNext == m_taskList.end() || it->dwBlockID < itNext->dwBlockID)) {
      itNext = it;
    }
  }
  return itNext != m_taskList.end() ? itNext : itLowest;
}

int CRTasks::fnExcTask() {
  bool bUsedArbiter = false;
  const int iDone = ExcTaskUnderLock(&bUsedArbiter);
  // Outside the read lock, so that a seek or close does not wait for it.
  if (bUsedArbiter) m_pJudger->fnLetWaitingThreadIn(kArbiterWaitMs);
  return iDone;
}

int CRTasks::ExcTaskUnderLock(bool* pbUsedArbiter) {
  qplat::LockHold hold(&m_hMutex);
  TaskList::iterator aitTasks[ReadHelpers::kWidth];
  int nTasks = 1;
  READ_TASK task;
  bool bNextSlotQueued = false;
  bool bWhole = false;
  {
    // Tasks are removed only under m_hMutex, so the chosen ones stay put.
    qplat::LockHold holdList(&m_lkList);
    if (m_taskList.empty()) return 0;
    aitTasks[0] = NextTask();
    task = *aitTasks[0];
    bNextSlotQueued = IsQueued(task.dwBlockID + 1);
    bWhole = m_helpers.Running() && (!FollowsLastRead(task.dwBlockID) || ManyChannelsQueued());
    if (bWhole) nTasks = BatchFrom(aitTasks[0], aitTasks);
  }
  const bool bCurrentDisk =
      m_pJudger != nullptr &&
      static_cast<uint8_t>(LetterOfBlockId(task.dwBlockID)) == m_pJudger->fnGetCurrentDisk();
  if (!bCurrentDisk) {
    ReadAndRemove(aitTasks, nTasks, bWhole, false, bNextSlotQueued);
    return 1;
  }
  // The writer has this disk; the task stays for the next round, and the
  // tasks after it go first.
  if (!m_pJudger->fnWaitFor(kArbiterWaitMs)) {
    m_dwLastRead = task.dwBlockID;
    // The tasks queued meanwhile join the round: they may go while this
    // one waits, instead of waiting behind it.
    qplat::LockHold holdList(&m_lkList);
    BeginRound();
    return 0;
  }
  ReadAndRemove(aitTasks, nTasks, bWhole, true, bNextSlotQueued);
  m_pJudger->fnRelease();
  *pbUsedArbiter = true;
  return 1;
}

int CRTasks::BatchFrom(TaskList::iterator itFirst, TaskList::iterator* aitBatch) {
  aitBatch[0] = itFirst;
  int nBatch = 1;
  // The next slots asked for, in slot order, each after the one before.
  for (; nBatch < ReadHelpers::kWidth; ++nBatch) {
    const uint32_t dwAfter = aitBatch[nBatch - 1]->dwBlockID;
    auto itNext = m_taskList.end();
    for (auto it = m_taskList.begin(); it != m_taskList.end(); ++it) {
      if (it->dwBlockID <= dwAfter || it->dwBlockID - itFirst->dwBlockID > kBatchReach) continue;
      if (itNext == m_taskList.end() || it->dwBlockID < itNext->dwBlockID) itNext = it;
    }
    if (itNext == m_taskList.end()) break;
    aitBatch[nBatch] = itNext;
  }
  return nBatch;
}

bool CRTasks::ManyChannelsQueued() const {
  const CReadNode* apSeen[kManyChannels] = {};
  int nSeen = 0;
  for (const READ_TASK& task : m_taskList) {
    if (std::find(apSeen, apSeen + nSeen, task.pReadNode) != apSeen + nSeen) continue;
    apSeen[nSeen++] = task.pReadNode;
    if (nSeen == kManyChannels) return true;
  }
  return false;
}

void CRTasks::ReadAndRemove(TaskList::iterator* aitTasks, int nTasks, bool bWhole,
                            bool bCurrentDisk, bool bNextSlotQueued) {
  if (bWhole && ReadBatchAndUpload(aitTasks, nTasks, bCurrentDisk)) {
    for (int i = 0; i < nTasks; ++i) RemoveTask(aitTasks[i]);
    return;
  }
  fnReadAndUpload(*aitTasks[0], bCurrentDisk, bNextSlotQueued);
  RemoveTask(aitTasks[0]);
}

bool CRTasks::ReadBatchAndUpload(TaskList::iterator* aitTasks, int nTasks, bool bCurrentDisk) {
  SLOT_READ aReads[ReadHelpers::kWidth];
  uint8_t* apTargets[ReadHelpers::kWidth];
  for (int i = 0; i < nTasks; ++i) {
    // Tasks are queued for buffers waiting for their blocks; one that is
    // not (a seek came in between) is left to the single read's handling.
    apTargets[i] = aitTasks[i]->pReadNode->fnReadTarget(aitTasks[i]->dwBlockID);
    if (apTargets[i] == nullptr) return false;
    aReads[i].dwBlockID = aitTasks[i]->dwBlockID;
    aReads[i].dwTick = aitTasks[i]->dwTick;
    aReads[i].pSlotBuf = ReadBufferPool::SlotOf(apTargets[i]);
  }
  m_pBlockSys->ReadSlots(aReads, nTasks, &m_helpers);
  qplat::TestPoint("CRTasks::ReadBatchAndUpload--read together");
  for (int i = 0; i < nTasks; ++i) {
    if (aReads[i].iResult != 0) LogDirtyRead(bCurrentDisk);
    aitTasks[i]->pReadNode->fnUploadNewBlock(aReads[i].dwBlockID, apTargets[i],
                                             aReads[i].dwLength, aReads[i].iResult != 0 ? 1 : 0,
                                             aReads[i].iResult == 0 ? &aReads[i].check : nullptr);
  }
  // Nothing is fetched ahead here: a slot only partly in the cache by the
  // time it is read would be read again from the disk, and one camera of
  // sixteen played alone ran faster with its slots read one at a time
  // without the cache than with its next ones fetched ahead.
  return true;
}

void CRTasks::fnReadAndUpload(const READ_TASK& task, bool bCurrentDisk, bool bNextSlotQueued) {
  if (m_pReadBuf == nullptr) {
    WriteLog(&g_oLogService, "CRTasks::fnExcTask------m_pReadBuf=0, BlockID=%u not read",
             task.dwBlockID);
    task.pReadNode->fnUploadNewBlock(task.dwBlockID, nullptr, 0, 1);
    return;
  }
  // Straight into the channel's buffer while it waits for this block,
  // which saves a copy of the block; else into the engine's.
  uint8_t* pTarget = task.pReadNode->fnReadTarget(task.dwBlockID);
  if (pTarget == nullptr) pTarget = m_pReadBuf;
  uint32_t dwLength = 0;
  // The host's thread compares the check value as it takes the block, so
  // that hashing 2 MB does not hold up the reads of every other channel.
  PENDING_CHECK check = {};
  // The system reads ahead only along neighbouring slots. One camera of
  // several jumps from slot to slot: what the system read ahead there would
  // be other cameras' slots, 2.6 times the bytes played for one of sixteen.
  // Reading ahead from a jump helps this slot's run; the slots fetched
  // ahead are the next jumps'.
  const bool bFollows = FollowsLastRead(task.dwBlockID);
  const bool bReadAhead = bFollows || bNextSlotQueued;
  const int32_t iResult = m_pBlockSys->ReadBlock(task.dwBlockID, task.dwTick, pTarget,
                                                 &dwLength, &check, bReadAhead);
  if (iResult != 0) {
    LogDirtyRead(bCurrentDisk);
    // Whatever a failed read left behind is not the block.
    dwLength = 0;
  }
  task.pReadNode->fnUploadNewBlock(task.dwBlockID, pTarget, dwLength, iResult != 0 ? 1 : 0,
                                   iResult == 0 ? &check : nullptr);
  if (!bFollows) PrefetchAhead(task.pReadNode);
}

void CRTasks::PrefetchAhead(CReadNode* pReadNode) {
  if (!m_prefetcher.fnTakesHints()) return;
  uint32_t aBlockIDs[kLoneBlocksAhead];
  const int nAhead = pReadNode->fnBlocksAhead(kLoneBlocksAhead, aBlockIDs);
  if (nAhead == 0) return;
  // The channels that may read a slot first: this one and those with reads
  // queued, which stay open while m_hMutex is held.
  CReadNode* apReaders[kReadersLooked] = {pReadNode};
  int nReaders = 1;
  {
    qplat::LockHold hold(&m_lkList);
    for (const READ_TASK& task : m_taskList) {
      if (nReaders == kReadersLooked) break;
      if (std::find(apReaders, apReaders + nReaders, task.pReadNode) == apReaders + nReaders) {
        apReaders[nReaders++] = task.pReadNode;
      }
    }
  }
  for (int i = 0; i < nAhead; ++i) {
    // A slot right after one that is read first is read ahead by the system
    // along that run, and a hint inside the run would stop it. A disk's
    // first slot comes after none.
    const uint32_t dwBlockID = aBlockIDs[i];
    bool bAfterRead = false;
    for (int k = 0; k < nReaders && !bAfterRead && NumberOfBlockId(dwBlockID) != 0; ++k) {
      bAfterRead = apReaders[k]->fnPlaysSoon(dwBlockID - 1, kReadersWithin);
    }
    SLOT_PLACE place;
    if (!bAfterRead && m_pBlockSys->SlotOfBlock(dwBlockID, &place)) m_prefetcher.fnQueue(place);
  }
}

void CRTasks::LogDirtyRead(bool bCurrentDisk) {
  WriteLog(&g_oLogService, bCurrentDisk ? "CRTasks::fnExcTask------ReadBlock dirty data----1"
                                        : "CRTasks::fnExcTask------ReadBlock dirty data----2");
}

bool CRTasks::FollowsLastRead(uint32_t dwBlockID) const {
  const uint32_t dwStep = dwBlockID - m_dwLastRead;
  return dwStep >= 1 && dwStep <= kNearSlots;
}

bool CRTasks::IsQueued(uint32_t dwBlockID) const {
  return std::any_of(m_taskList.begin(), m_taskList.end(),
                     [dwBlockID](const READ_TASK& task) { return task.dwBlockID == dwBlockID; });
}

int CRTasks::fnClrTask2(CReadNode* pReadNode) {
  qplat::DebugOutput("--orvQuarnel--fnClrTask2--before WaitForSingleObject");
  qplat::LockHold hold(&m_hMutex);
  qplat::DebugOutput("--orvQuarnel--fnClrTask2--after WaitForSingleObject");
  {
    qplat::LockHold holdList(&m_lkList);
    // A channel reading ahead has more than one task queued.
    for (auto it = m_taskList.begin(); it != m_taskList.end();) {
      it = it->pReadNode == pReadNode ? m_taskList.erase(it) : std::next(it);
    }
  }
  // The hold lets go as the function returns, right after this marker.
  qplat::DebugOutput("--orvQuarnel--fnClrTask2--before ReleaseMutex");
  return 1;
}

int CRTasks::fnClrTask() {
  qplat::LockHold hold(&m_hMutex);
  qplat::LockHold holdList(&m_lkList);
  m_taskList.clear();
  return 1;
}

void CRTasks::RemoveTask(TaskList::iterator itTask) {
  m_dwLastRead = itTask->dwBlockID;
  qplat::LockHold hold(&m_lkList);
  m_taskList.erase(itTask);
}

}  // namespace quarnel
