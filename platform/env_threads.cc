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

bool AllocFault() {
  test::FaultMode eMode;
  return internal::TakeFault(test::Call::kAlloc, "", &eMode);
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
  if (AllocFault()) {
    internal::SetLastErrorCode(internal::InjectedErrorCode(test::Call::kAlloc));
    return nullptr;
  }
  return std::malloc(nBytes);
}

void MemFree(void* p) { std::free(p); }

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

bool Mutex::WaitFor(uint32_t nMillis) {
  Impl& o = *m_pImpl;
  const std::thread::id idSelf = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(o.mu);
  if (o.nDepth > 0 && o.idOwner == idSelf) {
    ++o.nDepth;
    return true;
  }
  if (!WaitUntil(o.cv, lock, nMillis, [&o] { return o.nDepth == 0; })) return false;
  o.idOwner = idSelf;
  o.nDepth = 1;
  return true;
}

void Mutex::Release() {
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
  if (!WaitUntil(o.cv, lock, nMillis, [&o] { return o.bSignalled; })) return false;
  o.bSignalled = false;
  return true;
}

// --- CriticalSection.

struct CriticalSection::Impl {
  std::recursive_mutex mu;
};

CriticalSection::CriticalSection() : m_pImpl(new Impl) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { m_pImpl->mu.lock(); }
void CriticalSection::Leave() { m_pImpl->mu.unlock(); }

}  // namespace qplat
