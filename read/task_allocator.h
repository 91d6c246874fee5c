// An allocator for the read engine's task list that takes its memory from
// the platform layer, so that a failed allocation can be made to happen.
#pragma once

#include <cstddef>
#include <new>

#include "platform/env.h"

namespace quarnel {

template <typename T>
struct TaskAllocator {
  using value_type = T;
  TaskAllocator() = default;
  template <typename U>
  TaskAllocator(const TaskAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = qplat::MemAlloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { qplat::MemFree(p); }
  template <typename U>
  bool operator==(const TaskAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const TaskAllocator<U>&) const { return false; }
};

}  // namespace quarnel
