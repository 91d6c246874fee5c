// quarnel drives, format, space, check, recover: the maintenance functions
// as an operator uses them.
#include "tools/commands.h"

#include <cinttypes>
#include <cstdio>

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

std::string RootOf(uint32_t nDisk) { return std::string(1, LetterOf(nDisk)) + ":\\"; }

void PrintReasons(LogReasons& reasons) {
  for (const std::string& strLine : reasons.Take()) printf("    %s\n", strLine.c_str());
}

// Waits for a job through its progress query until it reads 100; a Ctrl-C
// calls fnCancel once. False when the job was cancelled.
bool WaitForJob(uint32_t nDisk, const char* pszLabel,
                int (*fnProgress)(unsigned int, unsigned int*), int (*fnCancel)(unsigned int)) {
  ProgressDisplay display(pszLabel);
  for (;;) {
    if (Interrupted()) {
      fnCancel(nDisk);
      display.Finish();
      return false;
    }
    unsigned int nProgress = 0;
    if (!fnProgress(nDisk, &nProgress)) {
      display.Finish();
      return false;
    }
    display.Show(nProgress);
    if (nProgress == 100) break;
    qplat::Sleep(100);
  }
  display.Finish();
  return true;
}

}  // namespace

int RunDrives() {
  const std::string strError = qplat::DriveTableError();
  if (!strError.empty()) return Fail(kExitUsage, strError);
  const std::vector<qplat::DriveInfo> vDrives = qplat::ListDrives();
  if (vDrives.empty()) {
    printf("No drives. Drive table: %s\n", qplat::DriveTablePath().c_str());
    return kExitOk;
  }
  printf("%-6s %-10s %12s  %-20s %s\n", "drive", "type", "free MB", "formatted", "directory");
  for (const qplat::DriveInfo& drive : vDrives) {
    const uint32_t nDisk = static_cast<uint32_t>(drive.cLetter - 'C');
    const std::string strRoot = RootOf(nDisk);
    uint64_t nFree = 0;
    const bool bFree = qplat::GetDiskFreeBytes(strRoot.c_str(), &nFree);
    QUARNEL_ULONG nMB = 0;
    std::string strFormatted = "not formatted";
    if (fnDiskFormatCheck(nDisk) && fnGetFormatDiskSpace(nDisk, &nMB)) {
      strFormatted = std::to_string(static_cast<unsigned long>(nMB)) + " MB";
    }
    char szFree[32];
    if (bFree) {
      snprintf(szFree, sizeof szFree, "%" PRIu64, nFree / (1024 * 1024));
    } else {
      snprintf(szFree, sizeof szFree, "-");
    }
    printf("%c:     %-10s %12s  %-20s %s\n", drive.cLetter,
           DriveTypeName(qplat::GetDriveType(strRoot.c_str())), szFree, strFormatted.c_str(),
           drive.strDirectory.c_str());
  }
  return kExitOk;
}

int RunFormat(uint32_t nDisk) {
  LogReasons reasons;
  InstallInterruptHandler();
  if (!fnDiskFormat(nDisk)) return Fail(kExitFailed, "the format job did not start");
  const std::string strLabel = std::string("format ") + LetterOf(nDisk) + ":";
  if (!WaitForJob(nDisk, strLabel.c_str(), fnDiskFormatProgress, fnDiskFormatCancel)) {
    return Fail(kExitFailed, std::string("format of ") + LetterOf(nDisk) + ": cancelled");
  }
  QUARNEL_ULONG nMB = 0;
  if (!fnDiskFormatCheck(nDisk) || !fnGetFormatDiskSpace(nDisk, &nMB)) {
    fprintf(stderr, "quarnel: format of %c: failed:\n", LetterOf(nDisk));
    for (const std::string& strLine : reasons.Take()) fprintf(stderr, "    %s\n", strLine.c_str());
    return kExitFailed;
  }
  printf("%c: formatted: %lu tracks, %lu MB for recording\n", LetterOf(nDisk),
         static_cast<unsigned long>(nMB) / 128, static_cast<unsigned long>(nMB));
  return kExitOk;
}

int RunSpace(uint32_t nDisk) {
  QUARNEL_ULONG nMB = 0;
  if (!fnGetFormatDiskSpace(nDisk, &nMB)) {
    return Fail(kExitFailed, std::string(1, LetterOf(nDisk)) + ": is not formatted");
  }
  printf("%c: %lu MB\n", LetterOf(nDisk), static_cast<unsigned long>(nMB));
  return kExitOk;
}

int RunCheck(uint32_t nDisk) {
  LogReasons reasons;
  const int bState = fnDiskFormatCheck(nDisk);
  printf("%c: volume state: %s\n", LetterOf(nDisk),
         bState ? "consistent (directory, index and track files agree)" : "NOT consistent");
  PrintReasons(reasons);
  const int bData = fnDiskDataVerify(nDisk);
  printf("%c: index data: %s\n", LetterOf(nDisk),
         bData ? "readable" : "NOT readable");
  PrintReasons(reasons);
  return bState && bData ? kExitOk : kExitFailed;
}

int RunRecover(uint32_t nDisk) {
  LogReasons reasons;
  InstallInterruptHandler();
  if (!fnDiskDataRecover(nDisk)) return Fail(kExitFailed, "the recovery job did not start");
  const std::string strLabel = std::string("recover ") + LetterOf(nDisk) + ":";
  if (!WaitForJob(nDisk, strLabel.c_str(), fnDiskDataRecoverProgress, fnDiskDataRecoverCancel)) {
    return Fail(kExitFailed, "recovery cancelled; the header may still have been rewritten");
  }
  const std::vector<std::string> vReasons = reasons.Take();
  if (!vReasons.empty()) {
    fprintf(stderr, "quarnel: recovery of %c: failed:\n", LetterOf(nDisk));
    for (const std::string& strLine : vReasons) fprintf(stderr, "    %s\n", strLine.c_str());
    return kExitFailed;
  }
  printf("%c: index header marked closed\n", LetterOf(nDisk));
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
