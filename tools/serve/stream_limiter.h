// Bounds the streams and downloads that run at once: each holds a read
// channel and a worker thread for as long as it runs.
#pragma once

#include <atomic>
#include <memory>

namespace quarnel {
namespace tool {

class StreamLimiter {
 public:
  // Held while one stream runs; gives its place back when it goes.
  class Slot {
   public:
    explicit Slot(StreamLimiter* pLimiter) : m_pLimiter(pLimiter) {}
    ~Slot() { m_pLimiter->m_nActive.fetch_sub(1); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    StreamLimiter* m_pLimiter;
  };

  explicit StreamLimiter(int nLimit) : m_nLimit(nLimit) {}
  // Null when the limit is reached.
  std::unique_ptr<Slot> TryTake();
  int Active() const { return m_nActive.load(); }
  int Limit() const { return m_nLimit; }

 private:
  const int m_nLimit;
  std::atomic<int> m_nActive{0};
};

}  // namespace tool
}  // namespace quarnel
