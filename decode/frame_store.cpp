#include "decode/frame_store.h"

#include <sys/mman.h>

#include <stdexcept>
#include <string>

namespace korvan {

template <typename T>
T* FrameStore::BlockAllocator<T>::allocate(std::size_t n) {
  const std::size_t bytes = n * sizeof(T);
  void* p = ::operator new (bytes, std::align_val_t{kBlockBytes});
  // Only a hint: where huge pages are off or madvise-only, this asks for them; failure changes nothing.
  ::madvise(p, (bytes + 4095) & ~std::size_t{4095}, MADV_HUGEPAGE);
  return static_cast<T*>(p);
}

// Next() appends inline, so the vector code that could grow a block is compiled where it is used.
template struct FrameStore::BlockAllocator<TelemetryFrame>;

std::size_t FrameStore::Index(int n) const {
  if (n < 1 || n > capacity_) throw std::out_of_range("FrameStore: no record " + std::to_string(n));
  return static_cast<std::size_t>(n) - 1;
}

TelemetryFrame& FrameStore::Grow() {
  blocks_.emplace_back().reserve(kBlockRecords);
  ++capacity_;
  return blocks_.back().emplace_back();
}

}  // namespace korvan
