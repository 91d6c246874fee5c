// The recorder and the checker of the kill campaign (kill_campaign.sh).
//
//   crash_recorder format LETTERS            format the drives, e.g. EF
//   crash_recorder record LETTERS SEED MBPS  record until killed
//   crash_recorder check LETTERS LOG KILLED_AT_MS VERIFIED
//
// record writes blocks through the block store as the write thread does and,
// once a block's slot write has finished, prints "written L N TICK MS" (drive
// letter, block number, write tick, wall-clock milliseconds), flushed at
// once, so that a SIGKILL loses none of these lines. Every payload tells by
// itself what it must hold. check starts the store afresh on what the kill
// left, reads every listed block and compares the log with the index: it
// fails on wrong bytes and on a block that was written a second or more
// before the kill and is not listed. The file VERIFIED names the blocks an
// earlier check read whole; they are not read again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/geometry.h"
#include "common/packed_time.h"
#include "maintenance/maintenance.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"

namespace quarnel {
namespace {

constexpr uint32_t kMagic = 0x4C494B51;  // "QKIL"
constexpr uint32_t kChannel = 1;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoRestart = 3;

struct PayloadHead {
  uint32_t nMagic;
  uint32_t nSeed;
  uint32_t nSeq;
  uint32_t nLength;
};

uint8_t PayloadByte(const PayloadHead& head, uint32_t i) {
  return static_cast<uint8_t>((head.nSeed * 131 + head.nSeq * 31 + i * 7) ^ (i >> 9));
}

// Between 1 and 2 MB, so that the slots' tails differ from run to run.
uint32_t PayloadLength(uint32_t nSeed, uint32_t nSeq) {
  return static_cast<uint32_t>(1u << 20) + (nSeed * 7919u + nSeq * 104729u) % (1u << 20);
}

// Bytes of the payload that are not what its head says they must be.
uint32_t WrongBytes(const uint8_t* pPayload, uint32_t nLength) {
  PayloadHead head;
  if (nLength < sizeof(head)) return nLength;
  memcpy(&head, pPayload, sizeof(head));
  if (head.nMagic != kMagic || head.nLength != nLength) return nLength;
  uint32_t nWrong = 0;
  for (uint32_t i = sizeof(head); i < nLength; ++i) nWrong += pPayload[i] != PayloadByte(head, i);
  return nWrong;
}

int64_t WallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<uint32_t> DiskNumbers(const std::string& strLetters) {
  std::vector<uint32_t> vDisks;
  for (char c : strLetters) vDisks.push_back(static_cast<uint32_t>(c - 'C'));
  return vDisks;
}

// The in-memory indexes, for the checker.
class CheckedBlockSys : public CBlockSys {
 public:
  const uint8_t* Index(int32_t iPosition) const { return m_pIndexBuf[iPosition]; }
  int32_t Disks() const { return m_nDisks; }
};

int Format(const std::string& strLetters) {
  for (uint32_t nDisk : DiskNumbers(strLetters)) {
    if (StartFormat(nDisk) != 1) return kFailed;
    uint32_t nProgress = 0;
    while (GetFormatProgress(nDisk, &nProgress) == 1 && nProgress < 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (CheckDiskState(nDisk) != 1) return kFailed;
  }
  return 0;
}

int Record(const std::string& strLetters, uint32_t nSeed, uint32_t nMBps) {
  const std::vector<uint32_t> vDisks = DiskNumbers(strLetters);
  CBlockSys store;
  if (store.StartUp(vDisks.data(), static_cast<int32_t>(vDisks.size())) != 1) {
    printf("restart failed\n");
    fflush(stdout);
    return kNoRestart;
  }
  std::vector<uint8_t> vBlock(kBlockSlotSize);
  const auto tStart = std::chrono::steady_clock::now();
  uint64_t nBytes = 0;
  for (uint32_t nSeq = 0;; ++nSeq) {
    PayloadHead payload = {kMagic, nSeed, nSeq, PayloadLength(nSeed, nSeq)};
    uint8_t* pPayload = vBlock.data() + kBlockHeadSize;
    memcpy(pPayload, &payload, sizeof(payload));
    for (uint32_t i = sizeof(payload); i < payload.nLength; ++i) pPayload[i] = PayloadByte(payload, i);
    // Offered again until stored, as the write thread does.
    for (;;) {
      BLOCK_HEAD head = {};
      head.byDataType = 2;
      head.bySegmentStart = nSeq == 0;
      head.tStart = head.tEnd = LocalTimeNow();
      head.dwID = kChannel;
      head.dwDataLength = payload.nLength;
      memcpy(vBlock.data(), &head, sizeof(head));
      if (store.WriteBlock(vBlock.data()) == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const BLOCK_HEAD& written = *reinterpret_cast<const BLOCK_HEAD*>(vBlock.data());
    printf("written %c %u %u %lld\n", written.cDisk, written.BlockID, written.dwTick,
           static_cast<long long>(WallMillis()));
    fflush(stdout);
    nBytes += kBlockSlotSize;
    if (nMBps > 0) {
      std::this_thread::sleep_until(tStart + std::chrono::microseconds(nBytes / nMBps));
    }
  }
}

struct LoggedWrite {
  uint32_t dwTick;
  int64_t nMillis;
};

// A listed block: drive letter, block number, write tick.
using ListedBlock = std::tuple<char, uint32_t, uint32_t>;

std::set<ListedBlock> ReadVerified(const std::string& strPath) {
  std::set<ListedBlock> sBlocks;
  std::ifstream oFile(strPath);
  char cDisk;
  uint32_t nBlock;
  uint32_t dwTick;
  while (oFile >> cDisk >> nBlock >> dwTick) sBlocks.insert(ListedBlock(cDisk, nBlock, dwTick));
  return sBlocks;
}

int Check(const std::string& strLetters, const std::string& strLog, int64_t nKilledAt,
          const std::string& strVerified) {
  const std::vector<uint32_t> vDisks = DiskNumbers(strLetters);
  CheckedBlockSys store;
  if (store.StartUp(vDisks.data(), static_cast<int32_t>(vDisks.size())) != 1) {
    printf("check: restart failed\n");
    return kNoRestart;
  }
  // Every listed block: delivered byte-exact or a read error.
  const std::set<ListedBlock> sVerified = ReadVerified(strVerified);
  std::ofstream oVerified(strVerified, std::ios::trunc);
  uint32_t nListed = 0;
  uint32_t nReadErrors = 0;
  uint64_t nWrongBytes = 0;
  std::vector<uint8_t> vPayload(kMaxBlockPayload);
  for (int32_t i = 0; i < store.Disks(); ++i) {
    const uint8_t* pIndex = store.Index(i);
    if (pIndex == nullptr) continue;
    for (uint32_t n = 0; n < IndexHead(pIndex)->dwTrackCount * kBlocksPerTrack; ++n) {
      const BLOCK_HEAD& entry = *IndexEntry(pIndex, n);
      if (entry.byUsed != 1) continue;
      ++nListed;
      const ListedBlock block(static_cast<char>(entry.cDisk), n, entry.dwTick);
      uint32_t dwLen = 0;
      if (sVerified.count(block) != 0) {
        // Read whole by an earlier check, and its slot not written since.
      } else if (store.ReadBlock(MakeBlockId(static_cast<char>(entry.cDisk), n), entry.dwTick,
                                 vPayload.data(), &dwLen) != 0) {
        ++nReadErrors;
        continue;
      } else if (WrongBytes(vPayload.data(), dwLen) != 0) {
        nWrongBytes += WrongBytes(vPayload.data(), dwLen);
        continue;
      }
      oVerified << entry.cDisk << ' ' << n << ' ' << entry.dwTick << '\n';
    }
  }
  // Every block whose slot write finished a second before the kill: listed.
  std::map<std::pair<char, uint32_t>, LoggedWrite> mWrites;
  std::ifstream oLog(strLog);
  std::string strLine;
  while (std::getline(oLog, strLine)) {
    std::istringstream oFields(strLine);
    std::string strWord;
    char cDisk = 0;
    uint32_t nBlock = 0;
    LoggedWrite write = {};
    long long nMillis = 0;
    if (!(oFields >> strWord >> cDisk >> nBlock >> write.dwTick >> nMillis) || strWord != "written") {
      continue;
    }
    write.nMillis = nMillis;
    mWrites[{cDisk, nBlock}] = write;
  }
  uint32_t nDue = 0;
  uint32_t nKept = 0;
  uint32_t nKeptLate = 0;
  for (const auto& item : mWrites) {
    const int32_t iPosition = store.GetIntFromDisk(item.first.first);
    const uint8_t* pIndex = iPosition >= 0 ? store.Index(iPosition) : nullptr;
    const BLOCK_HEAD* pEntry = pIndex != nullptr ? IndexEntry(pIndex, item.first.second) : nullptr;
    const bool bKept = pEntry != nullptr && pEntry->byUsed == 1 && pEntry->dwTick == item.second.dwTick;
    if (item.second.nMillis <= nKilledAt - 1000) {
      ++nDue;
      nKept += bKept;
    } else {
      nKeptLate += bKept;
    }
  }
  store.ShutDown();
  printf("check: restart ok; %u blocks listed, %u read errors, %llu wrong bytes; %u of %u blocks "
         "written a second before the kill kept, %u of %u written later kept\n",
         nListed, nReadErrors, static_cast<unsigned long long>(nWrongBytes), nKept, nDue,
         nKeptLate, static_cast<uint32_t>(mWrites.size()) - nDue);
  return nWrongBytes == 0 && nKept == nDue ? 0 : kFailed;
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  const std::string strMode = argc > 1 ? argv[1] : "";
  if (strMode == "format" && argc == 3) return quarnel::Format(argv[2]);
  if (strMode == "record" && argc == 5) {
    return quarnel::Record(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                           static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  }
  if (strMode == "check" && argc == 6) {
    return quarnel::Check(argv[2], argv[3], std::strtoll(argv[4], nullptr, 10), argv[5]);
  }
  fprintf(stderr,
          "usage: crash_recorder format LETTERS | record LETTERS SEED MBPS | "
          "check LETTERS LOG KILLED_AT_MS VERIFIED\n");
  return quarnel::kUsage;
}
