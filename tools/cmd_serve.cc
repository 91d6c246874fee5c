// quarnel serve: the web view of a disk array, read-only.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/packed_time.h"
#include "tools/commands.h"
#include "tools/serve/access_token.h"
#include "tools/serve/archive.h"
#include "tools/serve/listen_address.h"
#include "tools/serve/web_server.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

// How often the index heads are looked at, and how often a snapshot is made
// anyway while a disk is being written (its newest blocks are not in its
// stored index yet).
constexpr auto kLookEvery = std::chrono::seconds(1);
// Counted in passes of the refresher, not in time: with a wait of 1 second a pass, a forced
// snapshot comes about every 15 seconds, later if the passes themselves take long.
constexpr int kRemakeWhileWrittenEvery = 15;

// Goes by the archive's current snapshot and does not ask the disks themselves.
bool AnyDiskBeingWritten(const Archive& archive) {
  for (const DiskPeriod& disk : archive.Current()->catalog.vDisks) {
    if (disk.bBeingWritten) return true;
  }
  return false;
}

}  // namespace

// Serves on the calling thread while a second thread renews the snapshots and watches for Ctrl-C.
// The archive is opened and the address bound before anything is printed, so a printed address is
// one that is already bound.
int RunServe(const ServeOptions& options) {
  WebServerOptions web;
  std::string strError;
  if (!ParseListenAddress(options.strListen, &web.address, &strError)) {
    return Fail(kExitUsage, strError);
  }
  if (options.nMaxStreams < 1 || options.nMaxStreams > 64) {
    return Fail(kExitUsage, "bad --max-streams (1 to 64)");
  }
  web.nMaxStreams = options.nMaxStreams;
  web.strToken = options.strToken;
  const bool bLoopback = IsLoopback(web.address.strHost);
  // An address beyond the local machine gets a new token if none was given. A loopback address
  // without one stays without, and a given token is kept in both cases.
  if (!bLoopback && web.strToken.empty()) web.strToken = NewAccessToken();

  InstallInterruptHandler();
  Archive archive(options.vDisks);
  if (!archive.Open(&strError)) return Fail(kExitFailed, strError);
  WebServer server(&archive, web);
  if (!server.Bind(&strError)) return Fail(kExitUsage, strError);

  // A host with a colon is an IPv6 address and needs brackets in a URL, or its colons would run
  // into the port: ::1 becomes [::1].
  const std::string strHost =
      web.address.strHost.find(':') != std::string::npos ? "[" + web.address.strHost + "]" : web.address.strHost;
  printf("quarnel serve: read-only web view of %zu disks on http://%s:%d/%s\n", options.vDisks.size(),
         strHost.c_str(), server.Port(), web.strToken.empty() ? "" : ("?token=" + web.strToken).c_str());
  if (!web.strToken.empty()) printf("access token: %s\n", web.strToken.c_str());
  printf("at most %d streams at once; Ctrl-C stops\n", web.nMaxStreams);
  // Output to a pipe or file is buffered, so without this the address could stay unseen while
  // Serve runs.
  fflush(stdout);

  // The snapshots are renewed here; Ctrl-C is seen here too.
  std::mutex mutex;
  std::condition_variable stopped;
  bool bStop = false;
  std::thread refresher([&] {
    std::unique_lock<std::mutex> lock(mutex);
    int nSeconds = 0;
    // A timeout returns bStop, still false, and runs one pass; a true bStop ends the loop at once.
    // The lock is released while waiting but held during a pass.
    while (!stopped.wait_for(lock, kLookEvery, [&bStop] { return bStop; })) {
      if (Interrupted()) {
        server.Stop();
        break;
      }
      // The count stands first so that it advances in each pass, whether or not a disk is being
      // written.
      const bool bRemake = ++nSeconds % kRemakeWhileWrittenEvery == 0 && AnyDiskBeingWritten(archive);
      std::string strFailure;
      const auto pBefore = archive.Current();
      // A failed refresh is reported and the loop goes on, so the next pass tries again.
      if (!archive.RefreshIfChanged(bRemake, &strFailure)) {
        fprintf(stderr, "quarnel: the recordings could not be read again: %s\n", strFailure.c_str());
      } else if (archive.Current() != pBefore) {
        printf("%s recordings read again: %zu channels\n", FormatTime(LocalTimeNow()).c_str(),
               archive.Current()->catalog.vChannels.size());
        fflush(stdout);
      }
    }
  });
  server.Serve();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that the refresher cannot miss the notice between testing bStop and
    // starting to wait.
    bStop = true;
  }
  stopped.notify_all();
  // The refresher uses the server, the archive and the locals above by reference, so it must end
  // before they are destroyed.
  refresher.join();
  printf("quarnel serve: stopped\n");
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
