// Pieces of the platform layer that both backends share: the state behind
// the test seams, and the few calls that the shared thread code needs from
// the backend. Only platform/ includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/env.h"

namespace qplat {
namespace internal {

// --- Clocks. Each gives true and its value while the fake clock runs.
bool FakeTick(uint32_t* pTick);
bool FakeLocalTime(LocalTime* pTime);
bool FakeWallSeconds(int64_t* pSeconds);

// --- Whether a test has turned reads without the cache off.
bool CachedReadsOnly();

// --- Sleep hook: true when the hook took the call.
bool SleepHooked(uint32_t nMillis);

// --- Wake hook: tells the test that the calling thread woke from a wait.
void CallWakeHook();

// --- Debug output hook: passes the text on when a hook is set.
void CallDebugHook(const char* pszText);

// --- Which file seams a test uses. All clear in production: one load in
// FileSeamsInUse() then sends a file call straight to the system.
enum FileSeam : uint32_t {
  kSeamFaults = 1,  // faults are armed
  kSeamPaths = 2,   // a test keeps the paths of descriptors
  kSeamPower = 4,   // the power-cut simulator is armed
  kSeamCut = 8,     // and it has cut the power
};
bool FileSeamsInUse();
uint32_t FileSeams();
void SetFileSeams(uint32_t nBits, bool bOn);

// --- Fault injection, and the failures of a service whose power is cut.
// Whether a fault is armed for eCall on this path; consumes one use of it.
// pMode receives how the call is to fail.
bool TakeFault(test::Call eCall, const char* pszPath, test::FaultMode* pMode);
// Same, for calls on a descriptor: matched against the path it was opened
// with.
bool TakeFileFault(test::Call eCall, int iFile, test::FaultMode* pMode);
// The path a descriptor was opened with while seams were in use; empty
// when unknown.
std::string PathOfFile(int iFile);
void ForgetFilePath(int iFile);

// --- File calls while a seam is in use (the backends call these only when
// FileSeamsInUse()). Each runs the system call it is given, fnOpen, fnWrite
// (n bytes at the descriptor's offset) or fnCall, unless a fault or the cut
// makes it fail; failures leave the injected error code.
int SeamOpen(const char* pszPath, int iFlags, const std::function<int()>& fnOpen);
int32_t SeamWrite(int iFile, uint32_t nBuf, const std::function<int32_t(uint32_t)>& fnWrite);
// For calls that replace a file's contents as a whole: CreateFileOfSize,
// RemoveFile.
bool SeamReplace(test::Call eCall, const char* pszPath, const std::function<bool()>& fnCall);
bool SeamSync(int iFile, const std::function<bool()>& fnSync);

// --- The power-cut simulator (power_cut.cc).
// Held while a file call of a simulated drive runs, so that a cut never
// comes in the middle of one. Inactive (and free) when the simulator is not
// armed or the path lies on another drive.
class PowerGuard {
 public:
  explicit PowerGuard(const std::string& strPath);
  ~PowerGuard();
  PowerGuard(const PowerGuard&) = delete;
  PowerGuard& operator=(const PowerGuard&) = delete;
  // The power of this path's drive is cut: the call must fail.
  bool Cut() const;
  // Keeps the bytes that a write of nBytes at iOffset is about to replace,
  // unless they are held already since the file was last made durable.
  void HoldBytes(int64_t iOffset, uint32_t nBytes);
  // Everything written to the file so far is durable (a sync, or the file
  // was created anew, truncated or removed): nothing of it is held any more.
  void MadeDurable();
  // A change of the file has been carried out; the planned cut may follow.
  void Changed();

 private:
  std::unique_lock<std::mutex> m_lock;  // the simulator's, while active
  std::string m_strPath;
};
// Whether the power is cut for a file call on this path.
bool PowerCutHits(const std::string& strPath);

// --- For the simulator, implemented by each backend below every seam.
// The descriptor's current offset, or -1.
int64_t FileOffset(int iFile);
// Up to nBuf bytes at iOffset of the file; bytes read, or -1.
int32_t ReadFileAt(const char* pszPath, uint64_t iOffset, void* pBuf, uint32_t nBuf);
// Writes nBuf bytes at iOffset of an existing file.
bool WriteFileAt(const char* pszPath, uint64_t iOffset, const void* pBuf, uint32_t nBuf);
// The file's length, or -1.
int64_t FileLengthAt(const char* pszPath);

// --- Implemented by each backend.
// Calendar fields of seconds since 1970 in local time; false when the
// runtime cannot convert them.
bool EpochToLocal(int64_t tSeconds, LocalTime* pTime);
// The system's highest normal priority for a running std::thread.
bool RaiseNativePriority(std::thread& oThread);
// The body a new thread runs: fnBody, wrapped by what the backend needs
// around a thread (Windows keeps the library loaded until it has ended).
// Called on the starting thread.
std::function<uint32_t()> WrapThreadBody(std::function<uint32_t()> fnBody);
// Leaves nCode for LastErrorCode() on the calling thread, the way a failed
// system call would; used for failures the layer itself decides on.
void SetLastErrorCode(uint32_t nCode);
// The code a failed call of eCall leaves when a fault makes it fail.
uint32_t InjectedErrorCode(test::Call eCall);
// BlockAlloc's and BlockFree's system calls.
void* MapBlock(size_t nBytes, bool bLargePages);
void UnmapBlock(void* p);

}  // namespace internal
}  // namespace qplat
