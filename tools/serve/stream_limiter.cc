/*
 * Claims a place with a compare-and-swap loop, so threads racing for the last one cannot both win.
 */
#include "tools/serve/stream_limiter.h"

namespace quarnel {
namespace tool {

std::unique_ptr<StreamLimiter::Slot> StreamLimiter::TryTake() {
  int nActive = m_nActive.load();
  do {
    if (nActive >= m_nLimit) return nullptr;
  } while (!m_nActive.compare_exchange_weak(nActive, nActive + 1));
  return std::make_unique<Slot>(this);
}

}  // namespace tool
}  // namespace quarnel
