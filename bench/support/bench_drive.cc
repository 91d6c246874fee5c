#include "bench_drive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "maintenance/maintenance.h"
#include "platform/env.h"

namespace quarnel {
namespace bench {

bool InstallBenchDrive(const char* pszBench, const std::string& strDir, uint64_t nCapacityMB) {
  std::error_code ec;
  std::filesystem::create_directories(strDir, ec);
  const std::filesystem::path dir = std::filesystem::absolute(strDir, ec);
  if (ec || dir.string().find_first_of(" \t") != std::string::npos) {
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
  setenv("QUARNEL_DRIVES", strTable.c_str(), 1);
  qplat::test::ReloadDriveTable();
  return true;
}

bool FormatBenchDrive() {
  if (StartFormat(kBenchDisk) != 1) return false;
  uint32_t nProgress = 0;
  while (GetFormatProgress(kBenchDisk, &nProgress) == 1 && nProgress < 100) qplat::Sleep(10);
  return CheckDiskState(kBenchDisk) == 1;
}

}  // namespace bench
}  // namespace quarnel
