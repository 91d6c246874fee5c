// Per-disk background jobs. Formatting and index recovery each keep one table
// with a slot per disk number: the job's thread and cancel event, its
// progress and whether the host has seen its end, and the argument the job
// thread reads its disk number from.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/geometry.h"
#include "platform/env.h"
#include "store/volume_paths.h"

namespace quarnel {

using JobBody = uint32_t (*)(uint32_t* pDisk);

// One disk's job.
struct JobSlot {
  // Guarded by the job lock (job_table.cc; taken alone, or before the log's):
  // a disk has a thread and an event exactly while its job runs, and only the
  // job itself clears them, as its last act.
  std::unique_ptr<qplat::Thread> hThread;
  std::unique_ptr<qplat::Event> hCancelEvent;
  int nRunning = 0;

  // Shared without the lock.
  std::atomic<uint32_t> uProgress{0};  // 0..100; 100 = the last job ended
  std::atomic<uint32_t> bFinished{0};  // 1 = its end was seen or it was cancelled

  // Written before the thread starts, read by the thread.
  uint32_t uDiskArg = 0;
};

struct JobTable {
  JobSlot aSlots[kDiskSlots];
};

extern JobTable g_oFormatJobs;
extern JobTable g_oRecoverJobs;

// False, logged, for a null out-pointer or a disk without a slot; else
// *pProgress = 0 and true.
bool ProgressQueryValid(const char* pszFunction, uint32_t nDisk, uint32_t* pProgress);

enum class JobStart { kStarted, kAlreadyRunning, kNoEvent, kNoThread };
// Whether a job runs for the disk after the start.
inline bool JobRuns(JobStart eStart) {
  return eStart == JobStart::kStarted || eStart == JobStart::kAlreadyRunning;
}

// Runs fnBody(&uDiskArg of the slot) on a thread of its own, unless the disk
// already has a job. Progress 0 and finished 0 are set before the thread
// exists. A failed start leaves no job and the progress queries false.
// REQUIRES: nDisk < kDiskSlots.
JobStart StartJob(JobTable* pTable, uint32_t nDisk, JobBody fnBody);

// The running job's cancel event, or null. It stays valid until the job
// calls EndJob. REQUIRES: called by the disk's job thread.
qplat::Event* JobCancelEvent(JobTable* pTable, uint32_t nDisk);

// Progress of a running job, 0..99. REQUIRES: called by the disk's job thread.
inline void SetJobProgress(JobTable* pTable, uint32_t nDisk, uint32_t uProgress) {
  pTable->aSlots[nDisk].uProgress = uProgress;
}

// Releases the job's thread and event and sets progress 100. After it the
// job thread touches no table.
// REQUIRES: the job thread's last call.
void EndJob(JobTable* pTable, uint32_t nDisk);

// Signals the job's cancel event when it runs and sets finished at once.
void CancelJob(JobTable* pTable, uint32_t nDisk);

// *pProgress = 0; false when the end was already seen. Otherwise stores the
// progress and true; the one caller that reads 100 marks the end seen.
bool ReadJobProgress(JobTable* pTable, uint32_t nDisk, uint32_t* pProgress);

}  // namespace quarnel
