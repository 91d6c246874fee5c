// The threads on which the read engine reads several slots at once: the
// worker makes the first read of each batch itself, and each helper one of
// the others, every thread through descriptors of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/env.h"
#include "platform/thread_annotations.h"
#include "store/slot_reads.h"

namespace quarnel {

class ReadHelpers : public ParallelSlotReads {
 public:
  ReadHelpers() = default;
  ~ReadHelpers() override { Stop(); }
  ReadHelpers(const ReadHelpers&) = delete;
  ReadHelpers& operator=(const ReadHelpers&) = delete;

  // Starts the helpers; false, logged, when one could not be made (then
  // none runs).
  bool Start() EXCLUDES(m_lkBatch);
  // Ends the helpers and closes every thread's descriptors.
  // REQUIRES: no RunReads in progress.
  void Stop() EXCLUDES(m_lkBatch);
  bool Running() const { return m_bRunning.load(); }

  // REQUIRES: Running(), called on one thread at a time; nReads <= kWidth.
  void RunReads(int nReads, const std::function<void(int, SlotFiles*)>& fnRead) override
      EXCLUDES(m_lkBatch);

  // Reads at once: four played sixteen channels of sixteen cameras faster
  // than two, and eight no faster than four.
  static constexpr int kWidth = 4;

 private:
  friend uint32_t READ_HELPER_Thread(ReadHelpers* pHelpers, int iHelper);
  // Helper iHelper's part of each batch, until the stop.
  void HelpBatches(int iHelper) EXCLUDES(m_lkBatch);

  // Its place in the lock order: see api/CDiskGroup.h.
  qplat::Lock m_lkBatch;
  qplat::CondVar m_cvBatch{&m_lkBatch};
  // The batch in progress: its number, its read function, how many reads
  // it has and how many of the helpers' are still running.
  uint32_t m_nBatch GUARDED_BY(m_lkBatch) = 0;
  const std::function<void(int, SlotFiles*)>* m_pfnRead GUARDED_BY(m_lkBatch) = nullptr;
  int m_nReads GUARDED_BY(m_lkBatch) = 0;
  int m_nRunning GUARDED_BY(m_lkBatch) = 0;
  bool m_bStop GUARDED_BY(m_lkBatch) = false;

  // [0] the worker's, [i] helper i's; each used by its thread alone.
  SlotFiles m_aFiles[kWidth];
  // Helper i + 1's thread; set and reset by Start and Stop only.
  std::unique_ptr<qplat::Thread> m_ahThreads[kWidth - 1];
  // Set once every helper runs, cleared before they are ended: the worker
  // may already be running as they start.
  std::atomic<bool> m_bRunning{false};
};

uint32_t READ_HELPER_Thread(ReadHelpers* pHelpers, int iHelper);

}  // namespace quarnel
