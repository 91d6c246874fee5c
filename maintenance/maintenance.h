// Disk maintenance: formatting and the index header repair (the two volume
// checks come from the block store's volume module), each on one disk number, with process-wide per-disk job tables.
// None of it needs a started service.
#pragma once

#include <cstdint>

#include "store/volume_check.h"

namespace quarnel {

// Formatting: background job per disk with progress and cancel.
int StartFormat(uint32_t nDisk);                               // fnDiskFormat
int CancelFormat(uint32_t nDisk);                              // fnDiskFormatCancel
int GetFormatProgress(uint32_t nDisk, uint32_t* pProgress);    // fnDiskFormatProgress
int GetFormatDiskSpace(uint32_t nDisk, uint32_t* pMB);         // fnGetFormatDiskSpace
int GetMaxBlockSize(uint32_t* pSize);                          // fnGetMaxBlockSize
uint32_t FormatDisk(uint32_t* pDisk);                          // the job thread
int ClearDiskDir(uint32_t nDisk);

// Index recovery: background job per disk.
int StartDataRecover(uint32_t nDisk);                          // fnDiskDataRecover
int CancelRecover(uint32_t nDisk);                             // fnDiskDataRecoverCancel
int GetDataCheckProgress(uint32_t nDisk, uint32_t* pProgress); // fnDiskDataRecoverProgress
uint32_t RecoverData(uint32_t* pDisk);                         // the job thread

// What the block store does to the job tables of every disk slot.
// StartUp: forget the handles without closing them, progress 0, finished 1.
void ResetMaintenanceJobs();
// ShutDown: signal every existing cancel event (format and recovery).
void SignalMaintenanceCancel();
// ShutDown: wait at most nMillis for every running job to end; true when
// none runs any more.
bool WaitMaintenanceJobsEnded(uint32_t nMillis);
// ShutDown: wait for every running job to end, then release its handles.
void ReleaseMaintenanceJobs();

}  // namespace quarnel
