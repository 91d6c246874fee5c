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
    for (int i = 0; i < kDiskSlots; ++i) {
      if (pTable->pnRunning[i] > 0) return true;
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
  // Held until the handle is stored, so that a job that ends at once finds
  // its own handle to release.
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  if (pTable->phThread[nDisk]) return JobStart::kAlreadyRunning;

  uint32_t* pArg = &pTable->puDiskArg[nDisk];
  *pArg = nDisk;
  pTable->phCancelEvent[nDisk].reset(new (std::nothrow) qplat::Event());
  if (!pTable->phCancelEvent[nDisk]) return JobStart::kNoEvent;

  pTable->puProgress[nDisk] = 0;
  pTable->pbFinished[nDisk] = 0;
  ++pTable->pnRunning[nDisk];
  pTable->phThread[nDisk] = qplat::StartThread([fnBody, pArg] { return fnBody(pArg); });
  if (!pTable->phThread[nDisk]) {
    --pTable->pnRunning[nDisk];
    pTable->phCancelEvent[nDisk].reset();
    pTable->pbFinished[nDisk] = 1;
    return JobStart::kNoThread;
  }
  return JobStart::kStarted;
}

qplat::Event* JobCancelEvent(JobTable* pTable, uint32_t nDisk) {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  return pTable->phCancelEvent[nDisk].get();
}

void EndJob(JobTable* pTable, uint32_t nDisk) {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  // A job body called without StartJob owns no handles.
  if (pTable->pnRunning[nDisk] > 0) {
    // Dropping our own thread handle detaches this thread; it returns at once.
    pTable->phThread[nDisk].reset();
    pTable->phCancelEvent[nDisk].reset();
    --pTable->pnRunning[nDisk];
  }
  // Last: once the host can read 100, the job touches no table again.
  pTable->puProgress[nDisk] = 100;
  Sync().cvJobEnded.notify_all();
}

void CancelJob(JobTable* pTable, uint32_t nDisk) {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  if (pTable->phCancelEvent[nDisk]) pTable->phCancelEvent[nDisk]->Set();
  pTable->pbFinished[nDisk] = 1;
}

bool ReadJobProgress(JobTable* pTable, uint32_t nDisk, uint32_t* pProgress) {
  *pProgress = 0;
  if (pTable->pbFinished[nDisk] == 1) return false;
  uint32_t uProgress = pTable->puProgress[nDisk];
  if (uProgress == 100) {
    // Two hosts' threads polling at once: only one of them sees the end.
    uint32_t uUnseen = 0;
    if (!pTable->pbFinished[nDisk].compare_exchange_strong(uUnseen, 1)) return false;
  }
  *pProgress = uProgress;
  return true;
}

void ResetMaintenanceJobs() {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  for (JobTable* pTable : g_apTables) {
    for (int i = 0; i < kDiskSlots; ++i) {
      // A running job keeps its handles: it still has to be cancelled and
      // waited for, and no second job may start on its disk.
      if (pTable->pnRunning[i] == 0) {
        pTable->phThread[i].reset();
        pTable->phCancelEvent[i].reset();
      }
      pTable->puProgress[i] = 0;
      pTable->pbFinished[i] = 1;
    }
  }
}

void SignalMaintenanceCancel() {
  std::lock_guard<std::mutex> lock(Sync().mutexJobs);
  for (JobTable* pTable : g_apTables) {
    for (int i = 0; i < kDiskSlots; ++i) {
      if (pTable->phCancelEvent[i]) pTable->phCancelEvent[i]->Set();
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
    for (int i = 0; i < kDiskSlots; ++i) {
      pTable->phThread[i].reset();
      pTable->phCancelEvent[i].reset();
    }
  }
}

}  // namespace quarnel
