#pragma once
// Memory for large buffers written front to back: a long log's records, the rows of a chart.
// Faulting in tens of MB 4 KiB at a time can cost more than filling them, so from 1 MiB on a
// buffer is mapped on its own, in whole 2 MiB pages on 2 MiB boundaries, with huge pages asked
// for (only a hint: where they are off, the pages come as usual). Mapped apart from the heap,
// freeing such a buffer gives its memory back at once and leaves the allocator's handling of
// everything else (its thresholds for mapping and trimming) as it was.

#include <cstddef>
#include <memory>

namespace korvan {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for huge pages behind the whole huge pages inside a buffer that is about to be filled,
// wherever it was allocated. A hint only; nothing happens where the system has no such pages.
void AdviseHugePages(const void* data, std::size_t bytes);

// bytes is a multiple of kHugePageBytes; throws std::bad_alloc when the memory cannot be mapped.
void* MapHugePages(std::size_t bytes);
void UnmapHugePages(void* p, std::size_t bytes);

template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kWorthIt = std::size_t{1} << 20;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kWorthIt) return std::allocator<T>().allocate(n);
    return static_cast<T*>(MapHugePages(Whole(n)));
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kWorthIt) {
      std::allocator<T>().deallocate(p, n);
    } else {
      UnmapHugePages(p, Whole(n));
    }
  }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  // Whole huge pages: a partly covered one at the end would come in 4 KiB pages.
  static std::size_t Whole(std::size_t n) { return (n * sizeof(T) + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
};

}  // namespace korvan
