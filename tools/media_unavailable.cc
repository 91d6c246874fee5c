// quarnel export and serve in builds without libavformat and cpp-httplib.
#include "tools/commands.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

int RunExport(const ExportOptions&) {
  return Fail(kExitUsage, "export is not part of this build (it needs libavformat)");
}

int RunServe(const ServeOptions&) {
  return Fail(kExitUsage, "serve is not part of this build (it needs libavformat and cpp-httplib)");
}

}  // namespace tool
}  // namespace quarnel
