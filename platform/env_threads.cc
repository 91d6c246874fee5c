// Memory, threads and synchronisation on the C++ standard library, shared by
// both backends. Only the thread priority asks the backend.
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/env.h"
#include "platform/env_seams.h"

namespace qplat {
namespace {

// Injected failures of the two calls that take no path.
bool ThreadStartFault() {
  test::FaultMode eMode;
  return internal::TakeFault(test::Call::kThreadStart, "", &eMode);
}

// An allocation the seam makes fail leaves the code it would have left.
bool InjectedAllocFailure() {
  test::FaultMode eMode;
  if (!internal::TakeFault(test::Call::kAlloc, "", &eMode)) return false;
  internal::SetLastErrorCode(internal::InjectedErrorCode(test::Call::kAlloc));
  return true;
}

class StdThread : public Thread {
 public:
  explicit StdThread(std::thread oThread) : m_oThread(std::move(oThread)) {}
  ~StdThread() override {
    if (m_oThread.joinable()) m_oThread.detach();
  }
  bool RaisePriority() override { return internal::RaiseNativePriority(m_oThread); }
  void Join() override {
    if (m_oThread.joinable()) m_oThread.join();
  }

 private:
  std::thread m_oThread;
};

// A wait that never overflows the clock: kInfinite waits without end.
template <typename Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               uint32_t nMillis, Predicate fnReady) {
  if (nMillis == kInfinite) {
    cv.wait(lock, fnReady);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(nMillis), fnReady);
}

}  // namespace

void* MemAlloc(size_t nBytes) {
  if (InjectedAllocFailure()) return nullptr;
  return std::malloc(nBytes);
}

void MemFree(void* p) { std::free(p); }

void* BlockAlloc(size_t nBytes, BlockPages ePages) {
  if (InjectedAllocFailure()) return nullptr;
  return internal::MapBlock(nBytes, ePages == BlockPages::kLarge);
}

void BlockFree(void* p) {
  if (p != nullptr) internal::UnmapBlock(p);
}

std::unique_ptr<Thread> StartThread(std::function<uint32_t()> fnBody) {
  if (ThreadStartFault()) {
    internal::SetLastErrorCode(internal::InjectedErrorCode(test::Call::kThreadStart));
    return nullptr;
  }
  try {
    std::thread oThread([fnRun = internal::WrapThreadBody(std::move(fnBody))]() { fnRun(); });
    return std::unique_ptr<Thread>(new StdThread(std::move(oThread)));
  } catch (const std::system_error& e) {
    internal::SetLastErrorCode(static_cast<uint32_t>(e.code().value()));
    return nullptr;
  }
}

// --- Mutex: owner and recursion count kept by hand, so that a release by a
// thread that does not own it is refused as ReleaseMutex refuses it.

struct Mutex::Impl {
  std::mutex mu;
  std::condition_variable cv;
  // GUARDED_BY(mu)
  std::thread::id idOwner;
  uint32_t nDepth = 0;
};

Mutex::Mutex() : m_pImpl(new Impl) {}
Mutex::~Mutex() = default;

bool Mutex::WaitFor(uint32_t nMillis) NO_THREAD_SAFETY_ANALYSIS {
  Impl& o = *m_pImpl;
  const std::thread::id idSelf = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(o.mu);
  if (o.nDepth > 0 && o.idOwner == idSelf) {
    ++o.nDepth;
    return true;
  }
  if (o.nDepth > 0) {
    const bool bFree = WaitUntil(o.cv, lock, nMillis, [&o] { return o.nDepth == 0; });
    internal::CallWakeHook();
    if (!bFree) return false;
  }
  o.idOwner = idSelf;
  o.nDepth = 1;
  return true;
}

void Mutex::Release() NO_THREAD_SAFETY_ANALYSIS {
  Impl& o = *m_pImpl;
  std::unique_lock<std::mutex> lock(o.mu);
  if (o.nDepth == 0 || o.idOwner != std::this_thread::get_id()) return;
  if (--o.nDepth == 0) {
    o.idOwner = std::thread::id();
    lock.unlock();
    o.cv.notify_one();
  }
}

// --- Event: auto-reset.

struct Event::Impl {
  std::mutex mu;
  std::condition_variable cv;
  bool bSignalled = false;  // GUARDED_BY(mu)
};

Event::Event() : m_pImpl(new Impl) {}
Event::~Event() = default;

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mu);
    m_pImpl->bSignalled = true;
  }
  m_pImpl->cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  m_pImpl->bSignalled = false;
}

bool Event::Wait(uint32_t nMillis) {
  Impl& o = *m_pImpl;
  std::unique_lock<std::mutex> lock(o.mu);
  const bool bSignalled = WaitUntil(o.cv, lock, nMillis, [&o] { return o.bSignalled; });
  o.bSignalled = false;
  lock.unlock();
  internal::CallWakeHook();
  return bSignalled;
}

// The lock types wrap std:: locks, which the analysis does not see; their
// own bodies are therefore not checked.

// --- Lock and CondVar.

struct Lock::Impl {
  std::mutex mu;
};

Lock::Lock() : m_pImpl(new Impl) {}
Lock::~Lock() = default;
void Lock::Acquire() NO_THREAD_SAFETY_ANALYSIS { m_pImpl->mu.lock(); }
void Lock::Release() NO_THREAD_SAFETY_ANALYSIS { m_pImpl->mu.unlock(); }

struct CondVar::Impl {
  std::condition_variable cv;
};

CondVar::CondVar(Lock* pLock) : m_pImpl(new Impl), m_pLock(pLock) {}
CondVar::~CondVar() = default;

void CondVar::Wait() {
  // The caller holds the lock; the unique_lock only lends it to the wait.
  std::unique_lock<std::mutex> lock(m_pLock->m_pImpl->mu, std::adopt_lock);
  m_pImpl->cv.wait(lock);
  lock.release();
  internal::CallWakeHook();
}

bool CondVar::WaitFor(uint32_t nMillis) {
  std::unique_lock<std::mutex> lock(m_pLock->m_pImpl->mu, std::adopt_lock);
  const bool bSignalled =
      m_pImpl->cv.wait_for(lock, std::chrono::milliseconds(nMillis)) == std::cv_status::no_timeout;
  lock.release();
  internal::CallWakeHook();
  return bSignalled;
}

void CondVar::Signal() { m_pImpl->cv.notify_one(); }
void CondVar::SignalAll() { m_pImpl->cv.notify_all(); }

// --- StopEvent: manual-reset.

struct StopEvent::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool bSet = false;  // GUARDED_BY(mu)
};

StopEvent::StopEvent() : m_pImpl(new Impl) {}
StopEvent::~StopEvent() = default;

void StopEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mu);
    m_pImpl->bSet = true;
  }
  m_pImpl->cv.notify_all();
}

void StopEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  m_pImpl->bSet = false;
}

bool StopEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  return m_pImpl->bSet;
}

bool StopEvent::Pause(uint32_t nMillis) {
  if (IsSet()) return true;
  if (internal::SleepHooked(nMillis)) {
    internal::CallWakeHook();
    return IsSet();
  }
  Impl& o = *m_pImpl;
  std::unique_lock<std::mutex> lock(o.mu);
  const bool bSet = WaitUntil(o.cv, lock, nMillis, [&o] { return o.bSet; });
  lock.unlock();
  internal::CallWakeHook();
  return bSet;
}

// --- CriticalSection.

struct CriticalSection::Impl {
  std::recursive_mutex mu;
};

CriticalSection::CriticalSection() : m_pImpl(new Impl) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() NO_THREAD_SAFETY_ANALYSIS { m_pImpl->mu.lock(); }
void CriticalSection::Leave() NO_THREAD_SAFETY_ANALYSIS { m_pImpl->mu.unlock(); }

}  // namespace qplat
