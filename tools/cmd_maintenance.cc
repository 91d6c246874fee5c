// quarnel drives, format, space, check, recover: the maintenance functions
// as an operator uses them.
#include "tools/commands.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "store/volume_layout.h"
#include "tools/json_output.h"
#include "tools/reports.h"
#include "tools/tool_common.h"
#include "tools/volume_reader.h"

namespace quarnel {
namespace tool {

namespace {

// The four-space indent sets reasons under the status line that RunCheck prints just before; an
// empty list prints nothing.
void PrintReasons(const std::vector<std::string>& vReasons) {
  for (const std::string& strLine : vReasons) printf("    %s\n", strLine.c_str());
}

// Waits for a job through its progress query until it reads 100; a Ctrl-C
// calls fnCancel once. False when the job was cancelled.
bool WaitForJob(uint32_t nDisk, const char* pszLabel,
                int (*fnProgress)(unsigned int, unsigned int*), int (*fnCancel)(unsigned int)) {
  ProgressDisplay display(pszLabel);
  for (;;) {
    // Ctrl-C is looked at before the progress query, so a job that is interrupted early is
    // cancelled without another query. The return right after fnCancel is what keeps the cancel to
    // a single call.
    if (Interrupted()) {
      fnCancel(nDisk);
      display.Finish();
      return false;
    }
    unsigned int nProgress = 0;
    // A progress query that fails ends the wait with the same false as a cancel, so the loop
    // cannot spin on a job that no longer answers.
    if (!fnProgress(nDisk, &nProgress)) {
      display.Finish();
      return false;
    }
    // Shown before the test for 100, so the display reaches its final figure before Finish.
    display.Show(nProgress);
    if (nProgress == 100) break;
    qplat::Sleep(100);
  }
  display.Finish();
  return true;
}

}  // namespace

// Prints the drives that CollectDrives finds, as JSON or as a table. The path of the drive table
// goes into the JSON and into the message for an empty list, so the operator can see which table
// was consulted. An empty list still counts as success.
int RunDrives(bool bJson) {
  std::vector<DriveReport> vDrives;
  std::string strError;
  if (!CollectDrives(&vDrives, &strError)) return Fail(kExitUsage, strError);
  if (bJson) {
    nlohmann::json document = DrivesJson(vDrives);
    document["table"] = qplat::DriveTablePath();
    PrintJson(document);
    return kExitOk;
  }
  if (vDrives.empty()) {
    printf("No drives. Drive table: %s\n", qplat::DriveTablePath().c_str());
    return kExitOk;
  }
  printf("%-6s %-10s %12s  %-20s %s\n", "drive", "type", "free MB", "formatted", "directory");
  for (const DriveReport& drive : vDrives) {
    const std::string strFree = drive.bFreeKnown ? std::to_string(drive.nFreeMB) : "-";
    const std::string strFormatted =
        drive.bFormatted ? std::to_string(drive.nFormattedMB) + " MB" : "not formatted";
    // The drive column is padded by hand: two characters and five spaces make 7, the same as the
    // header's %-6s and its space. Change both together or the columns shift.
    printf("%c:     %-10s %12s  %-20s %s\n", drive.cLetter, drive.strType.c_str(),
           strFree.c_str(), strFormatted.c_str(), drive.strDirectory.c_str());
  }
  return kExitOk;
}

// Starts the format job, waits for it, then judges the result separately. The LogReasons object is
// made before the job starts and read after it ends, so it is in place for the whole job.
int RunFormat(uint32_t nDisk) {
  LogReasons reasons;
  InstallInterruptHandler();
  if (!fnDiskFormat(nDisk)) return Fail(kExitFailed, "the format job did not start");
  const std::string strLabel = std::string("format ") + LetterOfDisk(nDisk) + ":";
  if (!WaitForJob(nDisk, strLabel.c_str(), fnDiskFormatProgress, fnDiskFormatCancel)) {
    return Fail(kExitFailed, std::string("format of ") + LetterOfDisk(nDisk) + ": cancelled");
  }
  QUARNEL_ULONG nMB = 0;
  // Progress 100 ends the wait but is not taken as success: the volume must also pass the format
  // check and report its recording space. The space query also fills nMB for the line printed
  // below.
  if (!fnDiskFormatCheck(nDisk) || !fnGetFormatDiskSpace(nDisk, &nMB)) {
    fprintf(stderr, "quarnel: format of %c: failed:\n", LetterOfDisk(nDisk));
    for (const std::string& strLine : reasons.Take()) fprintf(stderr, "    %s\n", strLine.c_str());
    return kExitFailed;
  }
  // The track count is derived from the space at 128 MB a track, so 12800 MB prints as 100 tracks.
  printf("%c: formatted: %lu tracks, %lu MB for recording\n", LetterOfDisk(nDisk),
         static_cast<unsigned long>(nMB) / 128, static_cast<unsigned long>(nMB));
  return kExitOk;
}

int RunSpace(uint32_t nDisk, bool bJson) {
  QUARNEL_ULONG nMB = 0;
  if (!fnGetFormatDiskSpace(nDisk, &nMB)) {
    // The letter is made a std::string first because adding a char to a string literal would move
    // the literal's pointer instead of joining text.
    return Fail(kExitFailed, std::string(1, LetterOfDisk(nDisk)) + ": is not formatted");
  }
  if (bJson) {
    PrintJson({{"drive", DriveName(LetterOfDisk(nDisk))}, {"recording_mb", static_cast<uint64_t>(nMB)}});
    return kExitOk;
  }
  printf("%c: %lu MB\n", LetterOfDisk(nDisk), static_cast<unsigned long>(nMB));
  return kExitOk;
}

// Runs two independent checks and reports both; the second runs even when the first fails, and the
// exit code is good when both pass.
int RunCheck(uint32_t nDisk, bool bJson) {
  LogReasons reasons;
  const int bState = fnDiskFormatCheck(nDisk);
  // Taken between the two calls so that the reasons of the state check are listed apart from those
  // of the data check that follows.
  const std::vector<std::string> vStateReasons = reasons.Take();
  const int bData = fnDiskDataVerify(nDisk);
  const std::vector<std::string> vDataReasons = reasons.Take();
  const int nExit = bState && bData ? kExitOk : kExitFailed;
  if (bJson) {
    PrintJson({{"drive", DriveName(LetterOfDisk(nDisk))},
               {"state_consistent", bState != 0},
               {"state_reasons", vStateReasons},
               {"data_readable", bData != 0},
               {"data_reasons", vDataReasons}});
    return nExit;
  }
  printf("%c: volume state: %s\n", LetterOfDisk(nDisk),
         bState ? "consistent (directory, index and track files agree)" : "NOT consistent");
  PrintReasons(vStateReasons);
  printf("%c: index data: %s\n", LetterOfDisk(nDisk), bData ? "readable" : "NOT readable");
  PrintReasons(vDataReasons);
  return nExit;
}

// Runs the recovery job with the same start and wait steps as RunFormat, then reads the index back
// from the volume to learn the outcome.
int RunRecover(uint32_t nDisk) {
  LogReasons reasons;
  InstallInterruptHandler();
  if (!fnDiskDataRecover(nDisk)) return Fail(kExitFailed, "the recovery job did not start");
  const std::string strLabel = std::string("recover ") + LetterOfDisk(nDisk) + ":";
  if (!WaitForJob(nDisk, strLabel.c_str(), fnDiskDataRecoverProgress, fnDiskDataRecoverCancel)) {
    return Fail(kExitFailed, "recovery cancelled; the header may still have been rewritten");
  }
  std::vector<std::string> vReasons = reasons.Take();
  // The job ends at 100 whatever happened: the header itself tells.
  std::vector<uint8_t> vIndex;
  std::string strError;
  if (!ReadIndex(nDisk, &vIndex, &strError)) {
    vReasons.push_back(strError);
  } else if (IndexHead(vIndex.data())->bClosed != 1) {
    vReasons.push_back("the index header is not marked closed");
  }
  // Reasons logged during the job count as failure too, even if the header reads back as closed.
  if (!vReasons.empty()) {
    fprintf(stderr, "quarnel: recovery of %c: failed:\n", LetterOfDisk(nDisk));
    for (const std::string& strLine : vReasons) fprintf(stderr, "    %s\n", strLine.c_str());
    return kExitFailed;
  }
  printf("%c: index header marked closed\n", LetterOfDisk(nDisk));
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
