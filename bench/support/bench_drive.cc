/*
 * Gives a benchmark a formatted drive E: backed by a host folder. Open picks the folder through
 * Place, points the drive table at it with InstallBenchDrive, checks the free space and then
 * formats. Place records in the member flags how the folder came about, and the destructor reads
 * those flags to undo just that much, so the volume object must outlive the engine's use of the
 * drive.
 */
#include "bench_drive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "COrvQuarnel.h"
#include "bench_os.h"
#include "platform/env.h"

namespace quarnel {
namespace bench {

namespace {

constexpr uint32_t kFormatPollMs = 10;

}  // namespace

bool InstallBenchDrive(const char* pszBench, const std::string& strDir, uint64_t nCapacityMB) {
  std::error_code ec;
  std::filesystem::create_directories(strDir, ec);
  const std::filesystem::path dir = std::filesystem::absolute(strDir, ec);
  if (ec || dir.string().find_first_of(" \t") != std::string::npos) {
    // Blanks separate the columns of the table line written below, so a path holding one would
    // break it up.
    std::fprintf(stderr, "%s: cannot use %s as a drive (it must exist and hold no blank)\n",
                 pszBench, strDir.c_str());
    return false;
  }
  const std::string strTable = (dir / (std::string(".") + pszBench + "_drives")).string();
  std::FILE* pTable = std::fopen(strTable.c_str(), "w");
  if (pTable == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", pszBench, strTable.c_str());
    return false;
  }
  if (nCapacityMB != 0) {
    std::fprintf(pTable, "E  %s  %lluM\n", dir.string().c_str(),
                 static_cast<unsigned long long>(nCapacityMB));
  } else {
    std::fprintf(pTable, "E  %s\n", dir.string().c_str());
  }
  std::fclose(pTable);
  // The variable must name the finished, closed table before the reload. It stays set for the rest
  // of the process.
  setenv("QUARNEL_DRIVES", strTable.c_str(), 1);
  qplat::test::ReloadDriveTable();
  return true;
}

bool FormatBenchDrive() {
  if (fnDiskFormat(kBenchDisk) != 1) return false;
  unsigned int nProgress = 0;
  // Leaves at 100 or as soon as progress cannot be had; either way the check below gives the
  // verdict.
  while (fnDiskFormatProgress(kBenchDisk, &nProgress) == 1 && nProgress < 100) {
    qplat::Sleep(kFormatPollMs);
  }
  return fnDiskFormatCheck(kBenchDisk) == 1;
}

// A folder the caller chose is kept with its contents. After an unmount the plain remove takes
// just an empty folder, so a mount that is still in place does not lose its files.
BenchVolume::~BenchVolume() {
  if (m_strDir.empty()) return;
  std::error_code ec;
  if (m_bMounted) {
    Unmount(m_strDir);
    std::filesystem::remove(m_strDir, ec);
  } else if (m_bTemporary) {
    std::filesystem::remove_all(m_strDir, ec);
  }
}

// A capacity of 0 leaves the table line without a size; the last fallback alone sets one, as no
// mounted filesystem bounds it.
bool BenchVolume::Place(const char* pszBench, const Choice& choice, uint64_t* pnCapacityMB) {
  *pnCapacityMB = 0;
  if (!choice.strDir.empty()) {
    m_strDir = choice.strDir;
    m_strDescription = "the filesystem of " + m_strDir;
    m_bOnDisk = true;
    return true;
  }
  m_strDir = MakeTempDir(pszBench);
  if (m_strDir.empty()) {
    std::fprintf(stderr, "%s: cannot make a temporary directory\n", pszBench);
    return false;
  }
  // Set before the mounts are tried, so the folder is also removed when none succeeds.
  m_bTemporary = true;
  const std::string strFallback = std::to_string(choice.nFallbackMB) + " MB";
  if (IsRoot() && InPrivateMountNamespace()) {
    bool bDirect = false;
    if (MountExt4Image(m_strDir, choice.nImageGB, &bDirect)) {
      m_bMounted = m_bOnDisk = true;
      m_strDescription = "a fresh ext4 image of " + std::to_string(choice.nImageGB) +
                         " GB on a loop device" +
                         (bDirect ? " (direct I/O to the image file)" : " (buffered)");
      return true;
    }
    if (MountTmpfs(m_strDir, choice.nFallbackMB)) {
      m_bMounted = true;
      m_strDescription = "tmpfs of " + strFallback +
                         " (no loop device could be had): the figures are memory's, not a disk's";
      return true;
    }
  }
  *pnCapacityMB = choice.nFallbackMB;
  m_strDescription = "a temporary folder with a capacity of " + strFallback +
                     " (the track files stay sparse: write figures are the page cache's)";
  return true;
}

bool BenchVolume::DropTrackCache(uint32_t nTracks) const {
  bool bDropped = true;
  for (uint32_t i = 0; i < nTracks; ++i) {
    char szName[32];
    std::snprintf(szName, sizeof szName, "/DVRRec/track%05u", i);
    // The call stands before the && so that one failure does not skip the remaining tracks. Track
    // 7 is /DVRRec/track00007 under the host folder.
    bDropped = DropFileCache(m_strDir + szName) && bDropped;
  }
  return bDropped;
}

bool BenchVolume::DiskReadBytes(uint64_t* pnBytes) const {
  return DeviceReadBytes(m_strDir, pnBytes);
}

bool BenchVolume::Open(const char* pszBench, const Choice& choice) {
  uint64_t nCapacityMB = 0;
  if (!Place(pszBench, choice, &nCapacityMB)) return false;
  if (!InstallBenchDrive(pszBench, m_strDir, nCapacityMB)) return false;
  uint64_t nFree = 0;
  if (!qplat::GetDiskFreeBytes("E:\\", &nFree)) {
    std::fprintf(stderr, "%s: drive E: (%s) is not usable\n", pszBench, m_strDir.c_str());
    return false;
  }
  // Checked before formatting, and just for a caller's folder: with a limit of 4, anything above
  // 4294967296 free bytes is refused.
  if (!choice.strDir.empty() && nFree > choice.nMaxFreeGB << 30) {
    std::fprintf(stderr,
                 "%s: %s has %.1f GB free; formatting would reserve all but 1 GB of it.\n"
                 "Give it a filesystem of a few GB, or raise --max-free-gb.\n",
                 pszBench, m_strDir.c_str(), nFree / 1073741824.0);
    return false;
  }
  std::printf("drive E: %s\nformatting E: ...\n", m_strDescription.c_str());
  // Shows the message before the wait even when stdout is buffered.
  std::fflush(stdout);
  if (!FormatBenchDrive()) {
    std::fprintf(stderr, "%s: formatting E: failed\n", pszBench);
    return false;
  }
  return true;
}

}  // namespace bench
}  // namespace quarnel
