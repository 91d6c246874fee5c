// The job tables' lock, job start and end, and what the block store's
// start-up and shutdown do to every disk's jobs.
#include "maintenance/job_table.h"

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <new>

#include "log/CLogService.h"
#include "maintenance/maintenance.h"

namespace quarnel {

namespace {

// Guards the handles and running counts of both tables. Lock order: this
// lock, then the log service's; never held while a job works on the disk.
// Signalled whenever a job ends (a running count drops). Never destroyed:
// a host that has read progress 100 may end the process while the job
// thread is still leaving EndJob.
struct JobSync {
  std::mutex mutexJobs;
  std::condition_variable cvJobEnded;
};
JobSync& Sync() {
  static JobSync* const s_pSync = new JobSync;
  return *s_pSync;
}

JobTable* const g_apTables[] = {&g_oFormatJobs, &g_oRecoverJobs};

bool AnyJobRunning() {
  for (JobTable* pTable : g_apTables) {
    for (const JobSlot& slot : pTable->aSlots) {
      if (slot.nRunning > 0) return true;
    }
  }
  return false;
}

}  // namespace

bool ProgressQueryValid(const char* pszFunction, uint32_t nDisk, uint32_t* pProgress) {
  if (pProgress == nullptr) {
    WriteLog(&g_oLogService, "%s----null pProgress, disk %u", pszFunction, nDisk);
    return false;
  }
  *pProgress = 0;
  return DiskHasSlot(pszFunction, nDisk);
}

JobStart StartJob(JobTable* pTable, uint32_t nDisk, JobBody fnBody) {
  JobSlot& slot = pTable->aSlots[nDisk];
  // Held until the handle is stored, so that a job that ends at once finds
  // its own handle to release.
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  if (slot.hThread) return JobStart::kAlreadyRunning;

  uint32_t* pArg = &slot.uDiskArg;
  *pArg = nDisk;
  slot.hCancelEvent.reset(new (std::nothrow) qplat::Event());
  if (!slot.hCancelEvent) return JobStart::kNoEvent;

  slot.uProgress = 0;
  slot.bFinished = 0;
  ++slot.nRunning;
  slot.hThread = qplat::StartThread([fnBody, pArg] { return fnBody(pArg); });
  if (!slot.hThread) {
    --slot.nRunning;
    slot.hCancelEvent.reset();
    slot.bFinished = 1;
    return JobStart::kNoThread;
  }
  return JobStart::kStarted;
}

qplat::Event* JobCancelEvent(JobTable* pTable, uint32_t nDisk) {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  return pTable->aSlots[nDisk].hCancelEvent.get();
}

void EndJob(JobTable* pTable, uint32_t nDisk) {
  JobSlot& slot = pTable->aSlots[nDisk];
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  // A job body called without StartJob owns no handles.
  if (slot.nRunning > 0) {
    // Dropping our own thread handle detaches this thread; it returns at once.
    slot.hThread.reset();
    slot.hCancelEvent.reset();
    --slot.nRunning;
  }
  // Last: once the host can read 100, the job touches no table again.
  slot.uProgress = 100;
  Sync().cvJobEnded.notify_all();
}

void CancelJob(JobTable* pTable, uint32_t nDisk) {
  JobSlot& slot = pTable->aSlots[nDisk];
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  if (slot.hCancelEvent) slot.hCancelEvent->Set();
  slot.bFinished = 1;
}

bool ReadJobProgress(JobTable* pTable, uint32_t nDisk, uint32_t* pProgress) {
  JobSlot& slot = pTable->aSlots[nDisk];
  *pProgress = 0;
  if (slot.bFinished == 1) return false;
  uint32_t uProgress = slot.uProgress;
  if (uProgress == 100) {
    // Two hosts' threads polling at once: only one of them sees the end.
    uint32_t uUnseen = 0;
    if (!slot.bFinished.compare_exchange_strong(uUnseen, 1)) return false;
  }
  *pProgress = uProgress;
  return true;
}

void ResetMaintenanceJobs() {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  for (JobTable* pTable : g_apTables) {
    for (JobSlot& slot : pTable->aSlots) {
      // A running job keeps its handles: it still has to be cancelled and
      // waited for, and no second job may start on its disk.
      if (slot.nRunning == 0) {
        slot.hThread.reset();
        slot.hCancelEvent.reset();
      }
      slot.uProgress = 0;
      slot.bFinished = 1;
    }
  }
}

void SignalMaintenanceCancel() {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  for (JobTable* pTable : g_apTables) {
    for (JobSlot& slot : pTable->aSlots) {
      if (slot.hCancelEvent) slot.hCancelEvent->Set();
    }
  }
}

bool WaitMaintenanceJobsEnded(uint32_t nMillis) {
  std::unique_lock<std::mutex> lock(Sync().mutexJobs);
  return Sync().cvJobEnded.wait_for(lock, std::chrono::milliseconds(nMillis),
                                    [] { return !AnyJobRunning(); });
}

void ReleaseMaintenanceJobs() {
  std::unique_lock<std::mutex> lock(Sync().mutexJobs);
  Sync().cvJobEnded.wait(lock, [] { return !AnyJobRunning(); });
  for (JobTable* pTable : g_apTables) {
    for (JobSlot& slot : pTable->aSlots) {
      slot.hThread.reset();
      slot.hCancelEvent.reset();
    }
  }
}

}  // namespace quarnel
