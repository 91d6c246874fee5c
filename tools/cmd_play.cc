// quarnel play, timetable and status: a read channel as a host uses it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/channel_reader.h"
#include "tools/commands.h"
#include "tools/data_source.h"
#include "tools/json_output.h"
#include "tools/reports.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// Compares delivered bytes with what the source gives, in order.
class Comparison {
 public:
  // Takes over the source, which is then read forward once and never rewound.
  explicit Comparison(std::unique_ptr<DataSource> pSource) : m_pSource(std::move(pSource)) {}
  // Delivered pieces and source pieces need not line up: what is left in m_aBuf waits for the next
  // call. With a source giving 65536 bytes at a time, two calls of 50000 compare 50000 first, then
  // 15536, refill, and compare 34464. After the first difference further calls do nothing, so the
  // offset stays where it was found.
  void Feed(const uint8_t* pData, uint32_t nData) {
    while (nData > 0 && m_bEqual) {
      if (m_nHave == m_nUsed) {
        m_nHave = m_pSource->Next(m_aBuf, sizeof m_aBuf);
        m_nUsed = 0;
        if (m_nHave == 0) {
          m_bEqual = false;  // more was delivered than the source holds
          return;
        }
      }
      // The step is bounded by both sides, so neither the caller's data nor the buffered source
      // bytes are overrun.
      const uint32_t nStep = std::min(nData, m_nHave - m_nUsed);
      if (std::memcmp(pData, m_aBuf + m_nUsed, nStep) != 0) {
        // Walks the equal bytes at the front of the failed step so that the offset names the exact
        // byte: with 1000 bytes already equal and a difference at index 7, it ends at 1007.
        for (uint32_t i = 0; i < nStep && pData[i] == m_aBuf[m_nUsed + i]; ++i) ++m_nOffset;
        m_bEqual = false;
        return;
      }
      m_nUsed += nStep;
      m_nOffset += nStep;
      pData += nStep;
      nData -= nStep;
    }
  }
  bool Equal() const { return m_bEqual; }
  // The count of bytes found equal so far, which is also the zero-based position of the first
  // difference once Equal() is false.
  uint64_t Offset() const { return m_nOffset; }

 private:
  std::unique_ptr<DataSource> m_pSource;
  uint8_t m_aBuf[65536];
  // The buffered source bytes not yet compared are those from m_nUsed up to m_nHave; when the two
  // are equal the buffer is spent and Feed refills it.
  uint32_t m_nHave = 0;
  uint32_t m_nUsed = 0;
  uint64_t m_nOffset = 0;
  bool m_bEqual = true;
};

}  // namespace

// Opens the comparison source and the output before the service, so a bad argument among them is
// reported without starting it. Each block then goes to the output and the comparison in the same
// pass, and the figures are printed before a failure is returned.
int RunPlay(const PlayOptions& options) {
  std::string strError;
  std::unique_ptr<Comparison> pComparison;
  if (!options.strCompare.empty()) {
    std::unique_ptr<DataSource> pSource =
        OpenSource(options.strCompare, options.dwID, 0, 0, &strError);
    if (pSource == nullptr) return Fail(kExitUsage, strError);
    pComparison = std::make_unique<Comparison>(std::move(pSource));
  }
  std::FILE* pOut = nullptr;
  if (!options.strOutput.empty()) {
    pOut = options.strOutput == "-" ? stdout : std::fopen(options.strOutput.c_str(), "wb");
    if (pOut == nullptr) return Fail(kExitUsage, "cannot write '" + options.strOutput + "'");
  }
  // Both would go to standard output, and the recorded bytes would be mixed with the JSON
  // document.
  if (pOut == stdout && options.bJson) return Fail(kExitUsage, "--json needs -o FILE, not -o -");

  InstallInterruptHandler();
  Service service;
  if (!service.Start(options.vDisks, &strError, Service::Access::kReadOnly)) {
    return Fail(kExitFailed, strError);
  }
  ChannelReader reader(service.Get());
  if (!reader.Open(options.dwID, options.tFrom, options.tTo)) {
    return Fail(kExitFailed, "the read channel could not be opened");
  }
  // A seek narrows where reading begins inside the range already opened, so it has to follow Open
  // and precede the first Next.
  if (options.bSeek && !reader.Seek(options.tSeek)) {
    return Fail(kExitUsage, "the seek time " + FormatTime(options.tSeek) +
                                " is not inside the range, or nothing is stored");
  }

  uint64_t nBlocks = 0;
  uint64_t nBytes = 0;
  uint64_t nErrors = 0;
  bool bHeadWritten = false;
  const Clock::time_point tStart = Clock::now();
  for (;;) {
    // Next is handed the interrupt test itself, and a stop comes back as kStopped. That leaves the
    // loop like the normal end, so the output is still closed and the figures still printed.
    const ChannelReader::Result eResult = reader.Next(Interrupted);
    if (eResult == ChannelReader::Result::kEnd || eResult == ChannelReader::Result::kStopped) break;
    const DATA_BLOCK_INFO& info = reader.Info();
    // An unreadable block is reported and passed over, and play goes on with the next one. Nothing
    // is written in its place, but the error count makes the exit code a failure.
    if (eResult == ChannelReader::Result::kUnreadable) {
      ++nErrors;
      ReportUnreadable(info);
      continue;
    }
    ++nBlocks;
    // Limited to the block length so that the subtraction for nData cannot wrap below zero when a
    // block is shorter than its stated head.
    const uint32_t nHead = std::min(info.dwHeadSize, info.dwBuffLength);
    // The channel's head data opens every block; the stream carries it once.
    const bool bKeepHead = options.bRaw || !bHeadWritten;
    // With a 40-byte head and blocks of 1000 bytes, the first block writes 1000 bytes and later
    // ones 960; with bRaw each writes 1000.
    const uint8_t* pData = reader.Data() + (bKeepHead ? 0 : nHead);
    const uint32_t nData = info.dwBuffLength - (bKeepHead ? 0 : nHead);
    bHeadWritten = true;
    if (pOut != nullptr) std::fwrite(pData, 1, nData, pOut);
    // The comparison never sees head bytes, because the source does not hold them. If the head was
    // kept it is skipped here; if not, pData is already past it. In the example of 40 and 1000,
    // both ways feed 960 bytes.
    if (pComparison) pComparison->Feed(pData + (bKeepHead ? nHead : 0), nData - (bKeepHead ? nHead : 0));
    nBytes += nData;
  }
  // Closing writes out the last buffered bytes, so a full disk may show up only here. Standard
  // output is left open because the process still owns it.
  const bool bWriteFailed = pOut != nullptr && (std::ferror(pOut) != 0 ||
                                                (pOut != stdout && std::fclose(pOut) != 0));
  const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
  // MB here means 1048576 bytes: 209715200 bytes in 4 seconds give 50 MB/s. The test for zero
  // avoids a division by zero on a very short run.
  const double dRate = dSeconds > 0 ? nBytes / 1048576.0 / dSeconds : 0.0;
  if (options.bJson) {
    nlohmann::json document = {{"channel", options.dwID},
                               {"blocks", nBlocks},
                               {"bytes", nBytes},
                               {"seconds", dSeconds},
                               {"mb_per_s", dRate},
                               {"read_errors", nErrors},
                               {"interrupted", Interrupted()}};
    if (!options.strOutput.empty()) document["output"] = options.strOutput;
    if (pComparison) {
      document["compare"] = {{"source", options.strCompare},
                             {"equal", pComparison->Equal()},
                             {"bytes", pComparison->Offset()}};
    }
    PrintJson(document);
  } else {
    // When the data went to standard output, the summary moves to standard error so that it does
    // not land in the stream.
    fprintf(pOut == stdout ? stderr : stdout,
            "played %llu blocks, %llu bytes in %.2f s (%.2f MB/s), %llu read errors%s\n",
            static_cast<unsigned long long>(nBlocks), static_cast<unsigned long long>(nBytes),
            dSeconds, dRate, static_cast<unsigned long long>(nErrors),
            Interrupted() ? ", stopped by Ctrl-C" : "");
  }
  if (bWriteFailed) return Fail(kExitFailed, "writing '" + options.strOutput + "' failed");
  if (pComparison) {
    if (!pComparison->Equal()) {
      return Fail(kExitFailed, "the played data differ from " + options.strCompare +
                                   " at byte " + std::to_string(pComparison->Offset()));
    }
    if (!options.bJson) {
      printf("the played data equal %s (%llu bytes)\n", options.strCompare.c_str(),
             static_cast<unsigned long long>(pComparison->Offset()));
    }
  }
  // Read errors fail the command even when the write and the comparison went well.
  return nErrors == 0 ? kExitOk : kExitFailed;
}

// Reads the recorded segments of one channel between two times through a read-only service. An
// empty range is a valid answer and exits as success; only a service or channel that cannot be
// opened fails.
int RunTimeTable(const std::vector<uint32_t>& vDisks, uint32_t dwID, PACKED_TIME tFrom,
                 PACKED_TIME tTo, bool bJson) {
  std::string strError;
  Service service;
  if (!service.Start(vDisks, &strError, Service::Access::kReadOnly)) {
    return Fail(kExitFailed, strError);
  }
  std::vector<Segment> vSegments;
  if (!ReadTimeTable(service.Get(), dwID, tFrom, tTo, &vSegments)) {
    return Fail(kExitFailed, "the read channel could not be opened");
  }
  if (bJson) {
    PrintJson(TimeTableJson(dwID, tFrom, tTo, vSegments));
  } else if (vSegments.empty()) {
    printf("channel %u: nothing recorded between %s and %s\n", dwID, FormatTime(tFrom).c_str(),
           FormatTime(tTo).c_str());
  } else {
    printf("channel %u:\n  %-19s   %-19s %5s %14s\n", dwID, "start", "end", "type", "bytes");
    for (const Segment& segment : vSegments) {
      printf("  %s - %s %5u %14llu\n", FormatTime(segment.tStart).c_str(),
             FormatTime(segment.tEnd).c_str(), segment.nDataType,
             static_cast<unsigned long long>(segment.nBytes));
    }
  }
  return kExitOk;
}

// Starts the service with its default access, not the read-only access that play and timetable ask
// for, and reports the state of each disk. A failed write test is shown in the table or the JSON
// but does not change the exit code.
int RunStatus(const std::vector<uint32_t>& vDisks, bool bJson) {
  std::string strError;
  Service service;
  if (!service.Start(vDisks, &strError)) return Fail(kExitFailed, strError);
  const std::vector<DiskStateReport> vStates = CollectDiskStates(service.Get());
  if (bJson) {
    PrintJson(DiskStatesJson(vStates));
    return kExitOk;
  }
  printf("%-6s %s\n", "drive", "write test");
  for (const DiskStateReport& state : vStates) {
    printf("%c:     %s%s\n", state.cLetter, state.bWriteTestPassed ? "passed" : "FAILED",
           state.bBeingWritten ? "   (being written)" : "");
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
