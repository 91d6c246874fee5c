// The test seams, shared by both backends: fake clock, sleep and debug
// hooks, fault injection. Production code never arms them; every check is
// one atomic load while they are idle.
#include "platform/env_seams.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qplat {
namespace {

// Replaces the platform's clocks, sleeps, debug output and file results with what a test asks for.
// The clock and hooks pair an atomic flag with data under a mutex: setters in test change both,
// and readers in internal look at the flag before they lock. File calls share one bit mask; a Seam
// function asks TakeFault first, then holds a PowerGuard around the real call and tells it the
// outcome. The path recorded by SeamOpen lets later calls on that descriptor be matched by path.
struct FakeClock {
  uint32_t nTick = 0;
  LocalTime tStart;           // the local time given, shown until it moves
  int64_t tStartSeconds = -1; // tStart as seconds since 1970; -1: not convertible
  // Kept apart from nTick, which wraps at 32 bits and can be moved alone by SetFakeTick, so
  // neither disturbs calendar time.
  uint64_t nAdvancedMillis = 0;
};

struct Fault {
  test::Call eCall;
  std::string strPathPart;
  int nCount;  // -1: until cleared
  // Matching calls still to be let through; used up before nCount is touched.
  int nSkip;
  test::FaultMode eMode;
};

// Lock order: g_muClock, g_muHooks, g_muWakeHook, g_muFaults are never held
// together; the power-cut simulator's lock (power_cut.cc) may be held while
// g_muFaults is taken, never the other way round.
std::mutex g_muClock;
std::atomic<bool> g_bFakeClock{false};
FakeClock g_oClock;  // GUARDED_BY(g_muClock)

std::mutex g_muHooks;
std::atomic<bool> g_bSleepHook{false};
std::atomic<bool> g_bDebugHook{false};
std::atomic<bool> g_bPointHook{false};
std::function<void(uint32_t)> g_fnSleepHook;     // GUARDED_BY(g_muHooks)
std::function<void(const char*)> g_fnDebugHook;  // GUARDED_BY(g_muHooks)
std::function<void(const char*)> g_fnPointHook;  // GUARDED_BY(g_muHooks)
// Held while the wake hook runs, so that once SetWakeHook returns no thread
// is still inside the hook it replaced.
std::mutex g_muWakeHook;
std::atomic<bool> g_bWakeHook{false};
std::function<void()> g_fnWakeHook;              // GUARDED_BY(g_muWakeHook)

// Set by a test that plays back through the cache alone.
std::atomic<bool> g_bCachedReadsOnly{false};

// FileSeam bits. A file call of a test that arms nothing loads it once.
std::atomic<uint32_t> g_nFileSeams{0};

std::mutex g_muFaults;
std::vector<Fault> g_vFaults;           // GUARDED_BY(g_muFaults)
// Descriptors are opened from static initialisation until exit (the log
// writer), so this map is made at first use and never destroyed. Kept only
// while a file seam is in use, and emptied when the last one ends, so that
// no stale path outlives a pause.
std::map<int, std::string>& FilePaths() {  // GUARDED_BY(g_muFaults)
  static std::map<int, std::string>* const pPaths = new std::map<int, std::string>;
  return *pPaths;
}

// Runs a hook outside g_muHooks, so that it may take any lock itself.
void CallTextHook(const std::atomic<bool>& bSet, const std::function<void(const char*)>& fnSet,
                  const char* pszText) {
  if (!bSet.load(std::memory_order_acquire)) return;
  std::function<void(const char*)> fnHook;
  {
    std::lock_guard<std::mutex> lock(g_muHooks);
    // The copy lets the hook run unlocked, but a thread may still be inside an old hook after its
    // setter has returned, so whatever the hook captures must outlive that.
    fnHook = fnSet;
  }
  // The hook may have been cleared since the flag was read, and calling an empty std::function
  // throws.
  if (fnHook) fnHook(pszText);
}

void SetTextHook(std::atomic<bool>* pSet, std::function<void(const char*)>* pfnSet,
                 std::function<void(const char*)> fnHook) {
  std::lock_guard<std::mutex> lock(g_muHooks);
  // The flag must be taken from fnHook before the move below empties it. A reader that sees it
  // early waits at the mutex until the function is in place.
  pSet->store(static_cast<bool>(fnHook), std::memory_order_release);
  *pfnSet = std::move(fnHook);
}

void FailInjected(test::Call eCall) {
  internal::SetLastErrorCode(internal::InjectedErrorCode(eCall));
}

}  // namespace

namespace internal {

bool FakeTick(uint32_t* pTick) {
  if (!g_bFakeClock.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_muClock);
  *pTick = g_oClock.nTick;
  return true;
}

bool FakeLocalTime(LocalTime* pTime) {
  if (!g_bFakeClock.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_muClock);
  uint64_t nSeconds = g_oClock.nAdvancedMillis / 1000;
  // The given fields come back unchanged until a whole second has passed: 999 ms still shows
  // tStart, 1500 ms shows one second later. They also stand in when either conversion fails, so
  // the clock then appears to stand still.
  if (g_oClock.tStartSeconds < 0 || nSeconds == 0 ||
      !EpochToLocal(g_oClock.tStartSeconds + static_cast<int64_t>(nSeconds), pTime)) {
    *pTime = g_oClock.tStart;
  }
  return true;
}

bool FakeWallSeconds(int64_t* pSeconds) {
  if (!g_bFakeClock.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_muClock);
  // A start that could not be converted counts as 0, so after 2500 ms the result is 2.
  int64_t tBase = g_oClock.tStartSeconds < 0 ? 0 : g_oClock.tStartSeconds;
  *pSeconds = tBase + static_cast<int64_t>(g_oClock.nAdvancedMillis / 1000);
  return true;
}

bool CachedReadsOnly() { return g_bCachedReadsOnly.load(std::memory_order_acquire); }

bool SleepHooked(uint32_t nMillis) {
  if (!g_bSleepHook.load(std::memory_order_acquire)) return false;
  std::function<void(uint32_t)> fnHook;
  {
    std::lock_guard<std::mutex> lock(g_muHooks);
    fnHook = g_fnSleepHook;
  }
  // When the hook was cleared after the flag was read, false sends the caller on to its real wait.
  if (!fnHook) return false;
  fnHook(nMillis);
  return true;
}

void CallWakeHook() {
  if (!g_bWakeHook.load(std::memory_order_acquire)) return;
  // The mutex is not recursive, so the hook must not call SetWakeHook, nor sleep or wait through
  // this layer on the same thread.
  std::lock_guard<std::mutex> lock(g_muWakeHook);
  if (g_fnWakeHook) g_fnWakeHook();
}

void CallDebugHook(const char* pszText) { CallTextHook(g_bDebugHook, g_fnDebugHook, pszText); }

bool FileSeamsInUse() { return g_nFileSeams.load(std::memory_order_acquire) != 0; }

uint32_t FileSeams() { return g_nFileSeams.load(std::memory_order_acquire); }

void SetFileSeams(uint32_t nBits, bool bOn) {
  std::lock_guard<std::mutex> lock(g_muFaults);
  if (bOn) {
    g_nFileSeams.fetch_or(nBits, std::memory_order_acq_rel);
  } else if ((g_nFileSeams.fetch_and(~nBits, std::memory_order_acq_rel) & ~nBits) == 0) {
    // fetch_and returns the old bits, hence the second mask. Clearing 1 from 3 leaves 2 and keeps
    // the paths; clearing 2 after that leaves 0 and empties the map.
    FilePaths().clear();
  }
}

bool TakeFault(test::Call eCall, const char* pszPath, test::FaultMode* pMode) {
  const uint32_t nSeams = g_nFileSeams.load(std::memory_order_acquire);
  if ((nSeams & (kSeamFaults | kSeamCut)) == 0) return false;
  const std::string strPath = pszPath ? pszPath : "";
  // Asked before g_muFaults is taken, to keep the lock order above. A cut overrides armed faults
  // and uses none of them up.
  if ((nSeams & kSeamCut) != 0 && PowerCutHits(strPath)) {
    *pMode = test::FaultMode::kFail;
    return true;
  }
  std::lock_guard<std::mutex> lock(g_muFaults);
  for (auto it = g_vFaults.begin(); it != g_vFaults.end(); ++it) {
    if (it->eCall != eCall) continue;
    // An empty part matches every path, even the empty one of an unknown descriptor; a non-empty
    // part never matches that one.
    if (!it->strPathPart.empty() && strPath.find(it->strPathPart) == std::string::npos) {
      continue;
    }
    if (it->nSkip > 0) {
      --it->nSkip;
      // The first matching entry decides alone, so later entries are not consulted. With nSkip 2
      // and nCount 1, two calls pass, the third fails and the entry is gone.
      return false;
    }
    *pMode = it->eMode;
    // A count of -1 is never lowered, so that entry stays. The erase invalidates the iterator, so
    // eMode is copied out first.
    if (it->nCount > 0 && --it->nCount == 0) g_vFaults.erase(it);
    return true;
  }
  return false;
}

bool TakeFileFault(test::Call eCall, int iFile, test::FaultMode* pMode) {
  if ((g_nFileSeams.load(std::memory_order_acquire) & (kSeamFaults | kSeamCut)) == 0) {
    return false;
  }
  // PathOfFile has released g_muFaults by the time TakeFault locks it again.
  return TakeFault(eCall, PathOfFile(iFile).c_str(), pMode);
}

std::string PathOfFile(int iFile) {
  std::lock_guard<std::mutex> lock(g_muFaults);
  auto it = FilePaths().find(iFile);
  return it != FilePaths().end() ? it->second : std::string();
}

// The Windows FileClose calls this before closing, because a closed number can be given to another
// open at once.
void ForgetFilePath(int iFile) {
  if (!FileSeamsInUse()) return;
  std::lock_guard<std::mutex> lock(g_muFaults);
  FilePaths().erase(iFile);
}

int SeamOpen(const char* pszPath, int iFlags, const std::function<int()>& fnOpen) {
  test::FaultMode eMode;
  if (TakeFault(test::Call::kOpen, pszPath, &eMode)) {
    FailInjected(test::Call::kOpen);
    return -1;
  }
  int iFile;
  // Only a truncating open for writing changes contents, so other opens need no guard.
  if ((iFlags & kOpenTruncate) != 0 && (iFlags & kOpenWrite) != 0) {
    PowerGuard guard(pszPath);
    if (guard.Cut()) {
      FailInjected(test::Call::kOpen);
      return -1;
    }
    iFile = fnOpen();
    if (iFile > 0) {
      // Held bytes belong to the old contents and must be dropped before Changed, which may bring
      // the planned cut.
      guard.MadeDurable();
      guard.Changed();
    }
  } else {
    iFile = fnOpen();
  }
  if (iFile > 0) {
    std::lock_guard<std::mutex> lock(g_muFaults);
    // Overwrites any older path left under a reused number.
    FilePaths()[iFile] = pszPath;
  }
  return iFile;
}

int32_t SeamWrite(int iFile, uint32_t nBuf, const std::function<int32_t(uint32_t)>& fnWrite) {
  test::FaultMode eMode;
  if (TakeFileFault(test::Call::kWrite, iFile, &eMode)) {
    if (eMode == test::FaultMode::kFail) {
      FailInjected(test::Call::kWrite);
      return -1;
    }
    // Any mode but kFail shortens the write: 4096 bytes become 2048, and the caller sees the
    // smaller count.
    nBuf /= 2;
  }
  PowerGuard guard(PathOfFile(iFile));
  // The power may have gone since the fault check; while the guard lives, no cut can come in.
  if (guard.Cut()) {
    FailInjected(test::Call::kWrite);
    return -1;
  }
  // Must precede the write, which replaces the old bytes and moves the offset.
  guard.HoldBytes(FileOffset(iFile), nBuf);
  const int32_t nWritten = fnWrite(nBuf);
  guard.Changed();
  return nWritten;
}

bool SeamSync(int iFile, const std::function<bool()>& fnSync) {
  test::FaultMode eMode;
  if (TakeFileFault(test::Call::kSync, iFile, &eMode)) {
    FailInjected(test::Call::kSync);
    return false;
  }
  PowerGuard guard(PathOfFile(iFile));
  if (guard.Cut()) {
    FailInjected(test::Call::kSync);
    return false;
  }
  // After a failed sync the held bytes stay held, since nothing was made durable.
  if (!fnSync()) return false;
  guard.MadeDurable();
  return true;
}

bool SeamReplace(test::Call eCall, const char* pszPath, const std::function<bool()>& fnCall) {
  test::FaultMode eMode;
  if (TakeFault(eCall, pszPath, &eMode)) {
    FailInjected(eCall);
    return false;
  }
  PowerGuard guard(pszPath);
  if (guard.Cut()) {
    FailInjected(eCall);
    return false;
  }
  if (!fnCall()) return false;
  // Same order as in SeamOpen: drop what is held, then let a planned cut follow.
  guard.MadeDurable();
  guard.Changed();
  return true;
}

}  // namespace internal

void TestPoint(const char* pszPoint) { CallTextHook(g_bPointHook, g_fnPointHook, pszPoint); }

namespace test {

void UseFakeClock(uint32_t nTick, const LocalTime& tLocal) {
  std::lock_guard<std::mutex> lock(g_muClock);
  g_oClock.nTick = nTick;
  g_oClock.tStart = tLocal;
  // Gives -1 for a time that cannot be converted, which the readers above test for.
  g_oClock.tStartSeconds = LocalToEpoch(tLocal.wYear, tLocal.byMonth, tLocal.byDay,
                                        tLocal.byHour, tLocal.byMinute, tLocal.bySecond);
  g_oClock.nAdvancedMillis = 0;
  g_bFakeClock.store(true, std::memory_order_release);
}

void AdvanceClock(uint32_t nMillis) {
  std::lock_guard<std::mutex> lock(g_muClock);
  // Wraps as a 32-bit tick count does: 0xFFFFFFF0 plus 0x20 gives 0x10.
  g_oClock.nTick += nMillis;
  g_oClock.nAdvancedMillis += nMillis;
}

void SetFakeTick(uint32_t nTick) {
  std::lock_guard<std::mutex> lock(g_muClock);
  g_oClock.nTick = nTick;
}

// The state is left as it is; UseFakeClock sets every field again.
void UseRealClock() { g_bFakeClock.store(false, std::memory_order_release); }

bool FakeClockActive() { return g_bFakeClock.load(std::memory_order_acquire); }

void UseCachedReadsOnly(bool bOn) { g_bCachedReadsOnly.store(bOn, std::memory_order_release); }

void SetSleepHook(std::function<void(uint32_t nMillis)> fnHook) {
  std::lock_guard<std::mutex> lock(g_muHooks);
  g_bSleepHook.store(static_cast<bool>(fnHook), std::memory_order_release);
  g_fnSleepHook = std::move(fnHook);
}

// Waits for a running hook to finish. An empty function turns the hook off.
void SetWakeHook(std::function<void()> fnHook) {
  std::lock_guard<std::mutex> lock(g_muWakeHook);
  g_bWakeHook.store(static_cast<bool>(fnHook), std::memory_order_release);
  g_fnWakeHook = std::move(fnHook);
}

void SetDebugOutputHook(std::function<void(const char*)> fnHook) {
  SetTextHook(&g_bDebugHook, &g_fnDebugHook, std::move(fnHook));
}

void SetTestPointHook(std::function<void(const char*)> fnHook) {
  SetTextHook(&g_bPointHook, &g_fnPointHook, std::move(fnHook));
}

void InjectFault(Call eCall, const std::string& strPathPart, int nCount, int nSkip,
                 FaultMode eMode) {
  // An entry with count 0 would never be counted down in TakeFault and so would fire without end.
  if (nCount == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_muFaults);
    g_vFaults.push_back(Fault{eCall, strPathPart, nCount, nSkip, eMode});
  }
  // Called after the block has ended, because SetFileSeams locks g_muFaults itself.
  internal::SetFileSeams(internal::kSeamFaults, true);
}

void ClearFaults() {
  {
    std::lock_guard<std::mutex> lock(g_muFaults);
    g_vFaults.clear();
  }
  // Paths are dropped as well, unless another seam bit is still set.
  internal::SetFileSeams(internal::kSeamFaults, false);
}

// Records the paths of later opens without making any call fail, and keeps them across
// ClearFaults.
void KeepFilePaths() { internal::SetFileSeams(internal::kSeamPaths, true); }

}  // namespace test
}  // namespace qplat
