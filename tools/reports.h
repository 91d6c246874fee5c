// What the reporting commands find out, gathered once so that the plain
// text, the --json documents and the web view's endpoints show the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COrvQuarnel.h"

namespace quarnel {
namespace tool {

struct DriveReport {
  char cLetter = 0;
  std::string strType;        // "fixed", "network", ...
  std::string strDirectory;
  bool bFreeKnown = false;
  uint64_t nFreeMB = 0;
  bool bFormatted = false;
  uint64_t nFormattedMB = 0;  // recording capacity
};
// The drive table with each drive's state; false with a reason when the
// table cannot be used.
bool CollectDrives(std::vector<DriveReport>* pDrives, std::string* pError);

struct DiskStateReport {
  char cLetter = 0;
  bool bWriteTestPassed = false;
  bool bBeingWritten = false;
};
std::vector<DiskStateReport> CollectDiskStates(COrvQuarnel* pService);

struct Segment {
  PACKED_TIME tStart = {};
  PACKED_TIME tEnd = {};
  uint32_t nDataType = 0;
  uint64_t nBytes = 0;
};
// The time table of a channel over a range, through a read channel. False
// when the channel cannot be opened.
bool ReadTimeTable(COrvQuarnel* pService, uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo,
                   std::vector<Segment>* pSegments);

}  // namespace tool
}  // namespace quarnel
