// The quarnel commands; each returns the process's exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COrvQuarnel.h"

namespace quarnel {
namespace tool {

// bJson: one JSON document on standard output instead of the text.
int RunDrives(bool bJson);
int RunFormat(uint32_t nDisk);
int RunSpace(uint32_t nDisk, bool bJson);
int RunCheck(uint32_t nDisk, bool bJson);
int RunRecover(uint32_t nDisk);
int RunInfo(uint32_t nDisk, bool bChannel, uint32_t dwChannel, bool bJson);
int RunVerify(uint32_t nDisk, bool bJson);

struct RecordChannel {
  uint32_t dwID = 0;
  std::string strSource;
  std::string strHeadFile;  // empty: no head data
  uint32_t dwType = 0;
};

struct RecordOptions {
  std::vector<uint32_t> vDisks;
  std::vector<RecordChannel> vChannels;
  uint32_t nChunk = 0;       // 0: the source's own input size
  bool bRealtime = false;
  uint64_t nFileRate = 4000000;
  double dSeconds = 0;       // 0: until the sources end or Ctrl-C
  bool bJson = false;        // the summary as JSON, the running figures on stderr
};
int RunRecord(const RecordOptions& options);

struct PlayOptions {
  std::vector<uint32_t> vDisks;
  uint32_t dwID = 0;
  PACKED_TIME tFrom = {};
  PACKED_TIME tTo = {};
  bool bSeek = false;
  PACKED_TIME tSeek = {};
  std::string strOutput;     // empty: nothing written
  std::string strCompare;    // empty: nothing compared
  bool bRaw = false;         // keep every block's head data
  bool bJson = false;
};
int RunPlay(const PlayOptions& options);
int RunTimeTable(const std::vector<uint32_t>& vDisks, uint32_t dwID, PACKED_TIME tFrom,
                 PACKED_TIME tTo, bool bJson);
int RunStatus(const std::vector<uint32_t>& vDisks, bool bJson);

struct ExportOptions {
  std::vector<uint32_t> vDisks;
  uint32_t dwID = 0;
  PACKED_TIME tFrom = {};
  PACKED_TIME tTo = {};
  bool bFromGiven = false;   // else from the channel's first recording
  bool bToGiven = false;
  std::string strOutput;     // .mp4, .mkv or .ts
  std::string strCodec;      // empty: found from the stream
  bool bJson = false;
};
// Linux builds only; elsewhere it says so.
int RunExport(const ExportOptions& options);

struct TimelineOptions {
  std::vector<uint32_t> vDisks;
  PACKED_TIME tFrom = {};
  PACKED_TIME tTo = {};
  bool bFromGiven = false;   // else the axis spans what is recorded
  bool bToGiven = false;
  std::string strOutput;     // the SVG file
  int nWidth = 1600;
};
int RunTimeline(const TimelineOptions& options);

}  // namespace tool
}  // namespace quarnel
