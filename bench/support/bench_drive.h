// Drive E: for a benchmark, on a filesystem that tells the truth about the
// disk where it can: a directory of the caller's choice, or (as root) an
// ext4 image of the benchmark's own, made the process's only drive and
// formatted through the exported maintenance functions.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {
namespace bench {

constexpr uint32_t kBenchDisk = 2;  // E:

// Writes a drive table in strDir naming strDir as E: (with a capacity when
// nCapacityMB is not 0, else a plain drive whose tracks are really
// reserved) and points this process at it. Says why on stderr when the
// directory cannot serve; pszBench names the benchmark there.
bool InstallBenchDrive(const char* pszBench, const std::string& strDir, uint64_t nCapacityMB);

// Formats E: and waits for the job; true when the volume then checks out.
bool FormatBenchDrive();

// Where E: lives for one run, chosen in this order: strDir when given (a
// plain drive: formatting reserves all its filesystem's free space less
// 1 GB, so it is refused above nMaxFreeGB); as root, a fresh ext4 image of
// nImageGB on a loop device in this process's private mount namespace (call
// ReenterInPrivateMountNamespace first), or a tmpfs of nFallbackMB when no
// loop device can be had; otherwise a temporary folder with a capacity of
// nFallbackMB, whose track files stay sparse. Unmounts and removes what it
// made when destroyed.
class BenchVolume {
 public:
  struct Choice {
    std::string strDir;
    uint32_t nImageGB = 12;
    uint64_t nFallbackMB = 4096;
    uint64_t nMaxFreeGB = 32;
  };

  BenchVolume() = default;
  ~BenchVolume();
  BenchVolume(const BenchVolume&) = delete;
  BenchVolume& operator=(const BenchVolume&) = delete;

  // Makes E: and formats it; says why on stderr when it cannot.
  bool Open(const char* pszBench, const Choice& choice);
  // What the figures were measured on, for the output.
  const std::string& Description() const { return m_strDescription; }
  // Whether the track files are really allocated on a disk.
  bool OnDisk() const { return m_bOnDisk; }
  // Drops the cached pages of the first nTracks track files, so that reads
  // of their blocks go to the disk, and leaves the rest of the cache as it
  // is on a running recorder; false when it could not.
  bool DropTrackCache(uint32_t nTracks) const;
  // Bytes read from the disk under E: so far; false when it has no block
  // device whose counters can be read.
  bool DiskReadBytes(uint64_t* pnBytes) const;

 private:
  bool Place(const char* pszBench, const Choice& choice, uint64_t* pnCapacityMB);

  std::string m_strDir;
  std::string m_strDescription;
  bool m_bMounted = false;
  bool m_bTemporary = false;
  bool m_bOnDisk = false;
};

}  // namespace bench
}  // namespace quarnel
