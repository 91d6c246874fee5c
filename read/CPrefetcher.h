// The thread that has the system fetch the slots a read channel plays next,
// where the system's own read-ahead cannot see where the channel goes. Its
// hints cost the read worker nothing, so that the worker reads the next
// block while the system already fetches the ones after it: a channel that
// reads slots apart leaves the disk idle between two slots otherwise.
//
// A hint only starts reads, which run on without any lock; a hint for the
// disk being written is given outside the arbiter, as the reads it starts
// have always run past the turn in which it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/env.h"
#include "store/CBlockSys.h"

namespace quarnel {

class CPrefetcher {
 public:
  CPrefetcher() = default;
  // Stops the thread if fnStop was not called.
  virtual ~CPrefetcher();
  CPrefetcher(const CPrefetcher&) = delete;
  CPrefetcher& operator=(const CPrefetcher&) = delete;

  // 1 when the thread was started, 0 when it could not be (or already runs):
  // hints are then dropped.
  int fnStart();
  // Ends the thread after its current hint; the hints waiting are dropped.
  void fnStop();
  // Queues a hint for the thread; dropped when kQueueSize wait already (the
  // read itself comes all the same) or the thread does not run.
  void fnQueue(const SLOT_PLACE& place);
  // Whether the thread runs and takes hints: where it does not, working
  // out which slots to hint is work for nothing.
  bool fnTakesHints() EXCLUDES(m_lkHints);

 private:
  friend uint32_t BLOCK_PREFETCH_Thread(CPrefetcher* pPrefetcher);

  // The oldest hint, false when none waits.
  bool TakeHint(SLOT_PLACE* pPlace) EXCLUDES(m_lkHints);

  static constexpr uint32_t kQueueSize = 16;

  // Set by fnStop; the thread leaves at its next look.
  std::atomic<uint32_t> m_bStop{0};
  // Set with every hint queued and by fnStop.
  qplat::Event m_evHint;

  // Taken for a moment, also just inside the read engine's read lock (see
  // api/CDiskGroup.h).
  qplat::Lock m_lkHints;
  SLOT_PLACE m_aHints[kQueueSize] GUARDED_BY(m_lkHints);
  uint32_t m_iFirst GUARDED_BY(m_lkHints) = 0;
  uint32_t m_nHints GUARDED_BY(m_lkHints) = 0;
  bool m_bRunning GUARDED_BY(m_lkHints) = false;

  // Used by fnStart and fnStop on the controlling thread only.
  std::unique_ptr<qplat::Thread> m_hThread;
};

uint32_t BLOCK_PREFETCH_Thread(CPrefetcher* pPrefetcher);

}  // namespace quarnel
