#pragma once
// Memory for large buffers written front to back: a long log's records, the rows of a chart.
// Faulting in tens of MB 4 KiB at a time can cost more than filling them, so from 1 MiB on a
// buffer starts on a 2 MiB boundary and asks for huge pages, which then back all of it.
// Only a hint: where huge pages are off, nothing changes.

#include <cstddef>
#include <memory>
#include <new>

namespace korvan {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for huge pages behind bytes at p, which is page-aligned and not yet written.
void AdviseHugePages(void* p, std::size_t bytes);

template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kWorthIt = std::size_t{1} << 20;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kWorthIt) return std::allocator<T>().allocate(n);
    // Whole huge pages: a partly covered one at the end would come in 4 KiB pages.
    const std::size_t whole = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    void* p = ::operator new (whole, std::align_val_t{kHugePageBytes});
    AdviseHugePages(p, whole);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kWorthIt) {
      std::allocator<T>().deallocate(p, n);
    } else {
      ::operator delete (p, std::align_val_t{kHugePageBytes});
    }
  }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace korvan
