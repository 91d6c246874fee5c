// quarnel export in builds without libavformat.
#include "tools/commands.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

int RunExport(const ExportOptions&) {
  return Fail(kExitUsage, "export is not part of this build (it needs libavformat)");
}

}  // namespace tool
}  // namespace quarnel
