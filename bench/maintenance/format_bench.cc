// Formats a large capacity drive through the format job and compares it
// with a plain loop that makes the same track files and an index of the same
// size on the same drive.
//
//   maintenance_format_bench            500 GB volume (about 4,000 tracks)
//   maintenance_format_bench --4tb      4 TB volume (about 31,000 tracks)
//   maintenance_format_bench --mb N     a drive of N MB
//
// A capacity drive reports no more free space than the filesystem under
// TMPDIR has; for the 4 TB run put TMPDIR on a large tmpfs, e.g.
//   unshare -m sh -c 'mount -t tmpfs -o size=8T tmpfs /mnt &&
//                     TMPDIR=/mnt maintenance_format_bench --4tb'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maintenance/maintenance.h"
#include "platform/env.h"
#include "store/volume_paths.h"
#include "store/volume_layout.h"
#include "test_drives.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point tStart) {
  return std::chrono::duration<double>(Clock::now() - tStart).count();
}

uint64_t CapacityFromArgs(int argc, char** argv) {
  uint64_t nMB = 512000;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--4tb") == 0) nMB = 4000000;
    if (strcmp(argv[i], "--mb") == 0 && i + 1 < argc) nMB = strtoull(argv[++i], nullptr, 10);
  }
  return nMB;
}

// The format job from start to end; false when it left no usable volume.
bool RunFormatJob(uint32_t nDisk) {
  if (quarnel::StartFormat(nDisk) != 1) return false;
  quarnel::ReleaseMaintenanceJobs();  // returns once the job has ended
  uint32_t uProgress = 0;
  return quarnel::GetFormatProgress(nDisk, &uProgress) == 1 && uProgress == 100 &&
         quarnel::CheckDiskState(nDisk) == 1;
}

// The same files made the plain way: one sized file per track, then the
// index's bytes in 1 MiB writes.
bool RunPlainLoop(char cLetter, uint32_t nTracks) {
  quarnel::PathBuf szPath;
  for (uint32_t i = 0; i < nTracks; ++i) {
    quarnel::TrackPath(cLetter, i, szPath);
    if (!qplat::CreateFileOfSize(szPath, quarnel::kTrackFileSize, true)) return false;
  }
  quarnel::IndexPath(cLetter, szPath);
  int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite | qplat::kOpenCreate);
  if (iFile <= 0) return false;
  std::vector<uint8_t> vChunk(1u << 20, 0);
  uint32_t nLeft = quarnel::IndexFileSize(nTracks);
  bool bOK = true;
  while (bOK && nLeft > 0) {
    uint32_t nPart = nLeft < vChunk.size() ? nLeft : static_cast<uint32_t>(vChunk.size());
    bOK = qplat::FileWrite(iFile, vChunk.data(), nPart) == static_cast<int32_t>(nPart);
    nLeft -= nPart;
  }
  qplat::FileClose(iFile);
  return bOK;
}

}  // namespace

int main(int argc, char** argv) {
  using quarnel::testing::TestDrives;
  if (!TestDrives::CapacitySupported()) {
    printf("no drives with a set capacity on this platform\n");
    return 0;
  }
  const uint64_t nCapacityMB = CapacityFromArgs(argc, argv);
  TestDrives drives({quarnel::testing::DriveSpec{nCapacityMB}});
  const uint32_t nDisk = drives.DiskNumber(0);

  Clock::time_point tFormat = Clock::now();
  if (!RunFormatJob(nDisk)) {
    printf("format of a %llu MB drive failed\n", static_cast<unsigned long long>(nCapacityMB));
    return 1;
  }
  const double dFormat = SecondsSince(tFormat);
  uint32_t uSpaceMB = 0;
  quarnel::GetFormatDiskSpace(nDisk, &uSpaceMB);
  const uint32_t nTracks = uSpaceMB >> 7;

  quarnel::ClearDiskDir(nDisk);
  qplat::MakeDirectory((std::string(1, drives.Letter(0)) + ":\\DVRRec").c_str());
  Clock::time_point tPlain = Clock::now();
  if (!RunPlainLoop(drives.Letter(0), nTracks)) {
    printf("plain loop failed\n");
    return 1;
  }
  const double dPlain = SecondsSince(tPlain);

  printf("drive %llu MB: %u tracks, index %u bytes\n",
         static_cast<unsigned long long>(nCapacityMB), nTracks, quarnel::IndexFileSize(nTracks));
  printf("format job      %8.3f s\n", dFormat);
  printf("plain loop      %8.3f s\n", dPlain);
  printf("ratio job/plain %8.2f\n", dFormat / dPlain);
  return 0;
}
