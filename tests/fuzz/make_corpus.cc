// Writes the seed corpora of the fuzz targets from real volumes: a fresh
// one, one being recorded on (index written back, volume left open, slots
// written after the write-back), and the same one closed by a shutdown;
// plus the drive tables and argument texts.
//
//     make_corpus <tests/fuzz/corpus>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_drive.h"
#include "platform/env.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace fuzz {
namespace {

constexpr size_t kPiece = 1024;

std::vector<uint8_t> ReadVolume(const char* pszName, uint32_t iOffset, uint32_t nBytes) {
  const std::string strPath = std::string("E:\\DVRRec\\") + pszName;
  const int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenRead);
  std::vector<uint8_t> v(nBytes);
  qplat::FileSeek(iFile, iOffset, qplat::kSeekSet);
  v.resize(static_cast<size_t>(std::max(0, qplat::FileRead(iFile, v.data(), nBytes))));
  qplat::FileClose(iFile);
  return v;
}

void Save(const std::string& strPath, const std::vector<uint8_t>& vBytes) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(vBytes.data()), static_cast<std::streamsize>(vBytes.size()));
  if (!out) std::abort();
}

// The index, and a volume input: its length, the index, the first slots.
void SaveVolume(const std::string& strDir, const std::string& strName, uint32_t nSlots) {
  const std::vector<uint8_t> vIndex = ReadVolume("trackindex", 0, 1u << 20);
  Save(strDir + "/index/" + strName, vIndex);
  std::vector<uint8_t> vInput(4);
  const uint32_t n = static_cast<uint32_t>(vIndex.size());
  for (int i = 0; i < 4; ++i) vInput[i] = static_cast<uint8_t>(n >> (8 * i));
  vInput.insert(vInput.end(), vIndex.begin(), vIndex.end());
  for (uint32_t s = 0; s < nSlots; ++s) {
    const std::vector<uint8_t> vPiece = ReadVolume("track00000", s << kSlotShift, kPiece);
    vInput.insert(vInput.end(), vPiece.begin(), vPiece.end());
  }
  Save(strDir + "/volume/" + strName, vInput);
}

// One block of nInputs inputs of a few bytes, a second apart.
void Record(CBlockSys* pStore, uint32_t dwChannel, int nInputs, const std::vector<uint8_t>& vHead) {
  std::vector<uint8_t> vSlot(kBlockSlotSize, 0);
  CWriteNode node(dwChannel, kMaxBlockPayload, vHead.data(), static_cast<uint32_t>(vHead.size()));
  for (int i = 0; i < nInputs; ++i) {
    const std::vector<uint8_t> vInput(60 + 20 * i, static_cast<uint8_t>(dwChannel + i));
    node.fnInputData(vInput.data(), static_cast<uint32_t>(vInput.size()), 1 + dwChannel % 2);
    qplat::test::AdvanceClock(1000);
  }
  node.fnTakeBlock(vSlot.data(), 1);
  if (!pStore->WriteBlock(vSlot.data())) std::abort();
}

void SaveText(const std::string& strPath, const std::string& strText) {
  Save(strPath, std::vector<uint8_t>(strText.begin(), strText.end()));
}

}  // namespace
}  // namespace fuzz
}  // namespace quarnel

int main(int argc, char** argv) {
  using namespace quarnel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <corpus directory>\n");
    return 2;
  }
  const std::string strDir = argv[1];
  qplat::LocalTime tStart;
  tStart.wYear = 2024;
  tStart.byMonth = 5;
  tStart.byDay = 1;
  tStart.byHour = 23;
  tStart.byMinute = 59;
  tStart.bySecond = 50;
  qplat::test::UseFakeClock(1000, tStart);
  fuzz::PrepareDrive();
  fuzz::SaveVolume(strDir, "fresh", 0);

  const uint32_t aDisks[1] = {fuzz::kFuzzDisk};
  CBlockSys store;
  if (!store.StartUp(aDisks, 1)) return 1;
  const std::vector<uint8_t> vNoHead;
  const std::vector<uint8_t> vHead(40, 0x47);
  for (int i = 0; i < 3; ++i) fuzz::Record(&store, 1, 3, vNoHead);  // across midnight
  fuzz::Record(&store, 2, 1, vHead);
  fuzz::Record(&store, 1, 2, vNoHead);
  fuzz::Record(&store, 2, 1, vHead);
  if (!store.UpdateIndex(0)) return 1;
  fuzz::Record(&store, 1, 2, vNoHead);  // after the write-back
  fuzz::Record(&store, 3, 4, vHead);
  fuzz::SaveVolume(strDir, "recording-open", 10);
  store.ShutDown();
  fuzz::SaveVolume(strDir, "recording-closed", 10);

  fuzz::SaveText(strDir + "/arguments/table", "E /mnt/hdd1\nf\t/mnt/x/  4G # a slice\n");
  fuzz::SaveText(strDir + "/arguments/drives", "E,F,G:\\");
  fuzz::SaveText(strDir + "/arguments/time", "2024-05-01 23:59:59");
  fuzz::SaveText(strDir + "/arguments/size", "512k");
  fuzz::Save(strDir + "/arguments/list", {3, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  return 0;
}
