// Per-disk background jobs. Formatting and index recovery each keep one set
// of tables indexed by disk number: the job's thread and cancel event, its
// progress and whether the host has seen its end, and the argument slot the
// job thread reads its disk number from.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/geometry.h"
#include "platform/env.h"
#include "store/volume_paths.h"

namespace quarnel {

using JobBody = uint32_t (*)(uint32_t* pDisk);

struct JobTable {
  // Guarded by the job lock (job_table.cc; taken alone, or before the log's):
  // a disk has a thread and an event exactly while its job runs, and only the
  // job itself clears them, as its last act.
  std::unique_ptr<qplat::Thread>* phThread;
  std::unique_ptr<qplat::Event>* phCancelEvent;
  int* pnRunning;

  // Shared without the lock.
  std::atomic<uint32_t>* puProgress;  // 0..100; 100 = the last job ended
  std::atomic<uint32_t>* pbFinished;  // 1 = its end was seen or it was cancelled

  // Written before the thread starts, read by the thread.
  uint32_t* puDiskArg;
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

// Runs fnBody(&puDiskArg[nDisk]) on a thread of its own, unless the disk
// already has a job. Progress 0 and finished 0 are set before the thread
// exists. A failed start leaves no job and the progress queries false.
// REQUIRES: nDisk < kDiskSlots.
JobStart StartJob(JobTable* pTable, uint32_t nDisk, JobBody fnBody);

// The running job's cancel event, or null. It stays valid until the job
// calls EndJob. REQUIRES: called by the disk's job thread.
qplat::Event* JobCancelEvent(JobTable* pTable, uint32_t nDisk);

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
