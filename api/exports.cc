// The exported functions: each forwards unchanged to the operation that does
// the work.
#include "COrvQuarnel.h"

#include "api/CDiskGroup.h"
#include "maintenance/maintenance.h"

int fnNewClass(COrvQuarnel** pp) { return quarnel::NewDiskGroup(pp); }
int fnDelClass(COrvQuarnel** pp) { return quarnel::DeleteDiskGroup(pp); }

int fnDiskFormat(unsigned int nDisk) { return quarnel::StartFormat(nDisk); }
int fnDiskFormatCancel(unsigned int nDisk) { return quarnel::CancelFormat(nDisk); }
int fnDiskFormatProgress(unsigned int nDisk, unsigned int* pProgress) {
  return quarnel::GetFormatProgress(nDisk, pProgress);
}

// The library's own operations take 32-bit words; QUARNEL_ULONG is 32 bits
// on every platform the library is built for.
static_assert(sizeof(QUARNEL_ULONG) == sizeof(uint32_t), "32-bit sizes at the boundary");

int fnGetFormatDiskSpace(unsigned int nDisk, QUARNEL_ULONG* pMB) {
  return quarnel::GetFormatDiskSpace(nDisk, reinterpret_cast<uint32_t*>(pMB));
}
int fnGetMaxBlockSize(QUARNEL_ULONG* pSize) {
  return quarnel::GetMaxBlockSize(reinterpret_cast<uint32_t*>(pSize));
}
int fnDiskFormatCheck(unsigned int nDisk) { return quarnel::CheckDiskState(nDisk); }
int fnDiskDataVerify(unsigned int nDisk) { return quarnel::CheckData(nDisk); }
int fnDiskDataRecover(unsigned int nDisk) { return quarnel::StartDataRecover(nDisk); }
int fnDiskDataRecoverCancel(unsigned int nDisk) { return quarnel::CancelRecover(nDisk); }
int fnDiskDataRecoverProgress(unsigned int nDisk, unsigned int* pProgress) {
  return quarnel::GetDataCheckProgress(nDisk, pProgress);
}
