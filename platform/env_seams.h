// Pieces of the platform layer that both backends share: the state behind
// the test seams, and the few calls that the shared thread code needs from
// the backend. Only platform/ includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/env.h"

namespace qplat {
namespace internal {

// --- Clocks. Each gives true and its value while the fake clock runs.
bool FakeTick(uint32_t* pTick);
bool FakeLocalTime(LocalTime* pTime);
bool FakeWallSeconds(int64_t* pSeconds);

// --- Sleep hook: true when the hook took the call.
bool SleepHooked(uint32_t nMillis);

// --- Wake hook: tells the test that the calling thread woke from a wait.
void CallWakeHook();

// --- Debug output hook: passes the text on when a hook is set.
void CallDebugHook(const char* pszText);

// --- Fault injection.
// Whether a fault is armed for eCall on this path; consumes one use of it.
// pMode receives how the call is to fail.
bool TakeFault(test::Call eCall, const char* pszPath, test::FaultMode* pMode);
// Same, for calls on a descriptor: matched against the path it was opened
// with.
bool TakeFileFault(test::Call eCall, int iFile, test::FaultMode* pMode);
// The path each open descriptor was opened with, for TakeFileFault.
void RememberFilePath(int iFile, const char* pszPath);
void ForgetFilePath(int iFile);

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

}  // namespace internal
}  // namespace qplat
