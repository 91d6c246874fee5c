// A fuzzed trackindex under the commands an operator runs on a volume:
// check, space, info (text and JSON, volume and channel) and recover, and so
// under the maintenance functions behind them.
#include <cstddef>
#include <cstdint>

#include "fuzz_drive.h"
#include "store/volume_layout.h"
#include "tools/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  using namespace quarnel;
  fuzz::PrepareDrive();
  fuzz::PutVolumeFile("trackindex", pData, nSize);
  tool::RunCheck(fuzz::kFuzzDisk, false);
  tool::RunSpace(fuzz::kFuzzDisk, true);
  tool::RunInfo(fuzz::kFuzzDisk, false, 0, false);
  tool::RunInfo(fuzz::kFuzzDisk, false, 0, true);
  // The channel of the first entry, so that the channel listing finds some.
  const size_t iChannel = kIndexHeadSize + offsetof(BLOCK_HEAD, dwID);
  const uint32_t dwChannel = nSize >= iChannel + 4 ? fuzz::Le32(pData + iChannel) : 0;
  tool::RunInfo(fuzz::kFuzzDisk, true, dwChannel, false);
  tool::RunInfo(fuzz::kFuzzDisk, true, dwChannel, true);
  tool::RunRecover(fuzz::kFuzzDisk);
  return 0;
}
