// Fuzzed text and numbers where the host or the operator hands them in: a
// drive table, the tool's drive, time and size arguments, paths through the
// drive table, and disk lists and out-pointers at the exported interface.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/CDiskGroup.h"
#include "fuzz_drive.h"
#include "platform/drive_table.h"
#include "platform/env.h"
#include "tools/tool_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  using namespace quarnel;
  fuzz::PrepareDrive();
  const std::string strText(reinterpret_cast<const char*>(pData), nSize);

  std::vector<qplat::DriveInfo> vDrives;
  std::string strError;
  qplat::internal::ParseDriveTable(strText, "/fuzz/drives", &vDrives, &strError);

  uint32_t nDisk = 0;
  std::vector<uint32_t> vDisks;
  PACKED_TIME t = {};
  uint64_t nValue = 0;
  tool::ParseDrive(strText, &nDisk);
  tool::ParseDriveList(strText, &vDisks, &strError);
  tool::ParseTime(strText, &t);
  tool::ParseRate(strText, &nValue);
  tool::ParseSize(strText, &nValue);

  // Read-only looks at a fuzzed path on the fuzz drive.
  const std::string strPath = "E:\\" + strText.substr(0, strText.find('\0'));
  qplat::GetFileKind(strPath.c_str());
  qplat::FileExists(strPath.c_str());
  std::vector<qplat::DirEntry> vEntries;
  qplat::ListDirectory((strPath + "\\*.*").c_str(), &vEntries);

  // A count and a list of disk numbers, as a host could pass them.
  static CDiskGroup s_group;
  unsigned int aList[MAX_DISKS + 4] = {};
  int iNumber = 0;
  if (nSize >= 4) {
    iNumber = static_cast<int>(fuzz::Le32(pData));
    const size_t nEntries = std::min((nSize - 4) / 4, sizeof(aList) / sizeof(aList[0]));
    for (size_t i = 0; i < nEntries; ++i) aList[i] = fuzz::Le32(pData + 4 + 4 * i);
  }
  // The interface reads no more entries than it accepts (26).
  s_group.LoadDiskArray(aList, iNumber);
  unsigned int nCount = nSize > 0 ? pData[0] : 0;
  unsigned int aState[MAX_DISKS] = {};
  unsigned int aDisk[MAX_DISKS] = {};
  if (nCount > MAX_DISKS) nCount = MAX_DISKS;
  s_group.GetDiskArrayState(&nCount, aState, aDisk);
  s_group.GetCurrentDisk(nullptr);
  s_group.GetLostDataCount(nullptr);
  return 0;
}
