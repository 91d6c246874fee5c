// An allocator for the library's containers that takes its memory from the
// platform layer, so that a failed allocation can be made to happen.
#pragma once

#include <cstddef>
#include <new>

#include "platform/env.h"

namespace quarnel {

template <typename T>
struct PlatformAllocator {
  using value_type = T;
  PlatformAllocator() = default;
  template <typename U>
  PlatformAllocator(const PlatformAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = qplat::MemAlloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { qplat::MemFree(p); }
  template <typename U>
  bool operator==(const PlatformAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const PlatformAllocator<U>&) const { return false; }
};

}  // namespace quarnel
