/*
 * Gathers drive, disk and time table facts into plain report structs that hold copies of what they
 * show. CollectDrives asks the platform layer and the global disk functions and needs no service;
 * the other two ask the service they are handed. ReadTimeTable also takes a read channel and gives
 * it back before it returns.
 */
#include "tools/reports.h"

#include "COrvQuarnel.h"
#include "platform/env.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

const char* DriveTypeName(qplat::DriveType eType) {
  switch (eType) {
    case qplat::DriveType::kFixed: return "fixed";
    case qplat::DriveType::kRemote: return "network";
    case qplat::DriveType::kRemovable: return "removable";
    case qplat::DriveType::kCdRom: return "cd-rom";
    case qplat::DriveType::kRamDisk: return "ram disk";
    case qplat::DriveType::kNoRootDir: return "no root";
    case qplat::DriveType::kUnknown: break;
  }
  return "unknown";
}

}  // namespace

// A drive table error leaves pDrives as it was; the list is cleared only once no error is
// reported.
bool CollectDrives(std::vector<DriveReport>* pDrives, std::string* pError) {
  *pError = qplat::DriveTableError();
  if (!pError->empty()) return false;
  pDrives->clear();
  for (const qplat::DriveInfo& drive : qplat::ListDrives()) {
    DriveReport report;
    report.cLetter = drive.cLetter;
    report.strDirectory = drive.strDirectory;
    const uint32_t nDisk = DiskOfLetter(drive.cLetter);
    const std::string strRoot = std::string(1, drive.cLetter) + ":\\";
    report.strType = DriveTypeName(qplat::GetDriveType(strRoot.c_str()));
    uint64_t nFree = 0;
    report.bFreeKnown = qplat::GetDiskFreeBytes(strRoot.c_str(), &nFree);
    // Rounded down to whole megabytes: 1572864 bytes give 1.
    report.nFreeMB = nFree / (1024 * 1024);
    QUARNEL_ULONG nMB = 0;
    report.bFormatted = fnDiskFormatCheck(nDisk) && fnGetFormatDiskSpace(nDisk, &nMB);
    report.nFormattedMB = report.bFormatted ? nMB : 0;
    pDrives->push_back(report);
  }
  return true;
}

std::vector<DiskStateReport> CollectDiskStates(COrvQuarnel* pService) {
  unsigned int aState[MAX_DISKS];
  unsigned int aDisk[MAX_DISKS];
  unsigned int nCount = MAX_DISKS;
  unsigned int nCurrent = 0;
  std::vector<DiskStateReport> vStates;
  if (!pService->GetDiskArrayState(&nCount, aState, aDisk)) return vStates;
  pService->GetCurrentDisk(&nCurrent);
  for (unsigned int i = 0; i < nCount; ++i) {
    DiskStateReport state;
    state.cLetter = LetterOfDisk(aDisk[i]);
    state.bWriteTestPassed = aState[i] != 0;
    // GetCurrentDisk's value is compared as a letter code, 68 for D, not as a disk number; the
    // starting 0 matches no drive letter.
    state.bBeingWritten = static_cast<unsigned int>(state.cLetter) == nCurrent;
    vStates.push_back(state);
  }
  return vStates;
}

bool ReadTimeTable(COrvQuarnel* pService, uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo,
                   std::vector<Segment>* pSegments) {
  pSegments->clear();
  HRCHANNEL hChannel = pService->OpenReadChannel(dwID, tFrom, tTo);
  if (hChannel == nullptr) return false;
  TIME_TABLE_ENTRY* pTable = nullptr;
  pService->TimeTable(hChannel, &pTable);
  // Entries are copied while the channel is still open. With no table the list stays empty and the
  // result is still true, which tells an empty range from a channel that would not open.
  for (const TIME_TABLE_ENTRY* p = pTable; p != nullptr; p = p->pNext) {
    Segment segment;
    segment.tStart = p->tStart;
    segment.tEnd = p->tEnd;
    segment.nDataType = p->byDataType;
    segment.nBytes = p->dwTotalSize;
    pSegments->push_back(segment);
  }
  pService->CloseReadChannel(hChannel);
  return true;
}

}  // namespace tool
}  // namespace quarnel
