#include "decode/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KORVAN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAN_ADDRESS_SANITIZER 1
#endif
#endif

namespace korvan {

void AdviseHugePages(const void* data, std::size_t bytes) {
  // Only the whole huge pages inside the buffer: the advice covers every byte it names.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{kHugePageBytes - 1};
  // Failure changes nothing: the pages come as usual.
  if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

#ifdef KORVAN_ADDRESS_SANITIZER

// Under AddressSanitizer the buffers come from its allocator, which checks every access to them.
void* MapHugePages(std::size_t bytes) { return ::operator new (bytes, std::align_val_t{kHugePageBytes}); }
void UnmapHugePages(void* p, std::size_t) { ::operator delete (p, std::align_val_t{kHugePageBytes}); }

#else

void* MapHugePages(std::size_t bytes) {
  // One huge page more than asked, then what lies outside the aligned range is cut off.
  const std::size_t mapped = bytes + kHugePageBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + bytes;
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
  AdviseHugePages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* p, std::size_t bytes) { ::munmap(p, bytes); }

#endif

}  // namespace korvan
