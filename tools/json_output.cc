/*
 * Builds each JSON document as a value in memory and leaves the output to PrintJson, so the
 * builders also suit callers that do not print. The nested braces rely on a rule of nlohmann/json:
 * a list of pairs that each begin with a string becomes an object. A zero time or a figure that is
 * not known becomes null, and its field stays in place.
 */
#include "tools/json_output.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "common/packed_time.h"

namespace quarnel {
namespace tool {

using nlohmann::json;

std::string IsoTimeText(const PACKED_TIME& t) {
  if (IsZeroTime(t)) return std::string();
  char szText[32];
  snprintf(szText, sizeof szText, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.byMonth, t.byDay,
           t.byHour, t.byMinute, t.bySecond);
  return szText;
}

json IsoTime(const PACKED_TIME& t) {
  // Tested here as well, since the empty text from IsoTimeText would become an empty string and
  // not null.
  if (IsZeroTime(t)) return nullptr;
  return IsoTimeText(t);
}

// A bare char would turn into a number in JSON, 69 for E, so the letter is made a string of one
// character.
std::string DriveName(char cLetter) { return std::string(1, cLetter); }

json DrivesJson(const std::vector<DriveReport>& vDrives) {
  json drives = json::array();
  for (const DriveReport& drive : vDrives) {
    drives.push_back({{"drive", DriveName(drive.cLetter)},
                      {"type", drive.strType},
                      {"directory", drive.strDirectory},
                      {"free_mb", drive.bFreeKnown ? json(drive.nFreeMB) : json(nullptr)},
                      {"formatted", drive.bFormatted},
                      {"recording_mb", drive.bFormatted ? json(drive.nFormattedMB) : json(nullptr)}});
  }
  return {{"drives", drives}};
}

json DiskStatesJson(const std::vector<DiskStateReport>& vStates) {
  json disks = json::array();
  for (const DiskStateReport& state : vStates) {
    disks.push_back({{"drive", DriveName(state.cLetter)},
                     {"write_test_passed", state.bWriteTestPassed},
                     {"being_written", state.bBeingWritten}});
  }
  return {{"disks", disks}};
}

json TimeTableJson(uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo,
                   const std::vector<Segment>& vSegments) {
  json segments = json::array();
  for (const Segment& segment : vSegments) {
    segments.push_back({{"start", IsoTime(segment.tStart)},
                        {"end", IsoTime(segment.tEnd)},
                        {"data_type", segment.nDataType},
                        {"bytes", segment.nBytes}});
  }
  return {{"channel", dwID}, {"from", IsoTime(tFrom)}, {"to", IsoTime(tTo)}, {"segments", segments}};
}

void PrintJson(const json& document) {
  // dump throws on text that is not valid UTF-8; the whole text is built first, so nothing has
  // been printed by then.
  const std::string strText = document.dump(2);
  printf("%s\n", strText.c_str());
  fflush(stdout);
}

}  // namespace tool
}  // namespace quarnel
