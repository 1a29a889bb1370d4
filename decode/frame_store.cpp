/*
 * Maps 1-based record numbers onto the store's blocks.
 */
#include "decode/frame_store.h"

#include <stdexcept>
#include <string>

namespace korvan {

std::size_t FrameStore::Index(int n) const {
  // Numbers below 1 or above capacity_ throw std::out_of_range.
  if (n < 1 || n > capacity_) throw std::out_of_range("FrameStore: no record " + std::to_string(n));
  return static_cast<std::size_t>(n) - 1;
}

TelemetryFrame& FrameStore::Grow() {
  blocks_.emplace_back().reserve(kBlockRecords);
  ++capacity_;
  return blocks_.back().emplace_back();
}

}  // namespace korvan
