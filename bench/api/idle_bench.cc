// What a started service costs while nothing is recorded or played: the
// context switches of all its threads a second and the CPU it uses, set
// against a process that does nothing and against the loaded library
// without a service; and how long ServiceStop takes with nothing to wait
// for.
//
//   idle_bench [--seconds S] [--stops N] [--quick]
//
// The drive is a temporary folder of small capacity: nothing is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_drive.h"
#include "bench_os.h"
#include "bench_service.h"
#include "bench_units.h"

namespace quarnel {
namespace bench {
namespace {

constexpr uint64_t kDriveMB = 2048 + 4 * 128;  // formatting wants more than 2 GB free
constexpr double kSettleSeconds = 0.5;  // for the start-up's own work to end

struct Options {
  double dSeconds = 5;
  uint32_t nStops = 5;
};

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string strFlag(argv[i]);
    const bool bHasValue = i + 1 < argc;
    if (strFlag == "--quick") {
      pOptions->dSeconds = 2;
      pOptions->nStops = 3;
    } else if (strFlag == "--seconds" && bHasValue) {
      pOptions->dSeconds = std::atof(argv[++i]);
    } else if (strFlag == "--stops" && bHasValue) {
      pOptions->nStops = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return false;
    }
  }
  return pOptions->dSeconds > 0 && pOptions->nStops > 0;
}

struct Idle {
  double dSwitchesPerSecond = 0;
  double dCpuPercent = 0;
};

Idle Rates(const ProcessTimes& before, const ProcessTimes& after, double dSeconds) {
  Idle idle;
  idle.dSwitchesPerSecond = (after.nContextSwitches - before.nContextSwitches) / dSeconds;
  idle.dCpuPercent = (after.dCpuSeconds - before.dCpuSeconds) / dSeconds * 100;
  return idle;
}

// This process, its measuring thread asleep for dSeconds.
Idle MeasureSelf(double dSeconds, std::vector<ThreadSwitches>* pThreads) {
  const std::vector<ThreadSwitches> vBefore = GetThreadSwitches();
  const ProcessTimes before = GetProcessTimes();
  std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
  const ProcessTimes after = GetProcessTimes();
  *pThreads = GetThreadSwitches();
  for (ThreadSwitches& thread : *pThreads) {
    for (const ThreadSwitches& old : vBefore) {
      if (old.strName == thread.strName) thread.nSwitches -= old.nSwitches;
    }
  }
  return Rates(before, after, dSeconds);
}

void PrintRow(const char* pszCase, const Idle& idle) {
  std::printf("%-44s %12.1f %10.3f\n", pszCase, idle.dSwitchesPerSecond, idle.dCpuPercent);
}

void PrintThreads(const std::vector<ThreadSwitches>& vThreads, double dSeconds) {
  for (const ThreadSwitches& thread : vThreads) {
    std::printf("    thread %-32s %12.1f\n", thread.strName.c_str(), thread.nSwitches / dSeconds);
  }
}

int Run(const Options& options) {
  BenchVolume volume;
  BenchVolume::Choice choice;
  choice.nFallbackMB = kDriveMB;
  if (!volume.Open("idle_bench", choice)) return 1;
  std::printf("\n%-44s %12s %10s\n", "case", "switches/s", "CPU % core");
  std::vector<ThreadSwitches> vThreads;
  const ProcessTimes child = IdleChildTimes(options.dSeconds);
  PrintRow("a process doing nothing", Rates(ProcessTimes(), child, options.dSeconds));
  PrintRow("this process, library loaded, no service", MeasureSelf(options.dSeconds, &vThreads));
  PrintThreads(vThreads, options.dSeconds);

  std::vector<double> vStops;
  for (uint32_t i = 0; i < options.nStops; ++i) {
    BenchService service;
    if (!service.Start("idle_bench")) return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    if (i == 0) {
      PrintRow("started service, no channel", MeasureSelf(options.dSeconds, &vThreads));
      PrintThreads(vThreads, options.dSeconds);
    }
    vStops.push_back(service.Stop());
  }
  std::sort(vStops.begin(), vStops.end());
  std::printf("\nServiceStop with nothing to wait for, %u times: fastest %.3f s, median %.3f s, "
              "slowest %.3f s\n",
              options.nStops, vStops.front(), vStops[vStops.size() / 2], vStops.back());
  std::printf("(drive E: %s)\n", volume.Description().c_str());
  return 0;
}

}  // namespace
}  // namespace bench
}  // namespace quarnel

int main(int argc, char** argv) {
  quarnel::bench::Options options;
  if (!quarnel::bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: idle_bench [--seconds S] [--stops N] [--quick]\n");
    return 2;
  }
  return quarnel::bench::Run(options);
}
