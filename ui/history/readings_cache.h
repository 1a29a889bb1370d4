#pragma once
// The readings of the range the history window shows, kept on its reader's thread: a channel
// ticked later, or a range inside the one held, is converted from memory (SeriesOf) instead of
// read from the archive again. About 75 bytes a frame (id, placement, 59 readings).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "archive/store.h"

namespace korvan::ui {

class ReadingsCache {
 public:
  using Series = std::vector<std::vector<archive::SeriesPoint>>;

  // Channels over range, one series per channel asked, as the store's ChannelsSeries gives them.
  // The archive is read only when range is not inside the range held (which is then dropped
  // first).
  Series Read(archive::Store& store, std::span<const int> channels, const archive::TimeRange& range);
  // Takes in the frames added since the last held one (a held range without an end) and gives
  // those within range, for channels. Nothing when no such range is held.
  Series Follow(archive::Store& store, std::span<const int> channels, const archive::TimeRange& range);

  bool Holds(const archive::TimeRange& range) const;
  // How many archive reads filled or grew it, for tests: a full read or a follow each count one.
  int Reads() const { return reads_; }
  std::size_t Frames() const { return readings_.Size(); }

 private:
  // Appends what came after the last frame held; returns the index of the first new row.
  std::size_t TakeNew(archive::Store& store);
  // Rows begin..end of what is held that lie within range, converted.
  Series Convert(std::span<const int> channels, const archive::TimeRange& range, std::size_t begin) const;

  std::optional<archive::TimeRange> held_;
  archive::Readings readings_;
  int reads_ = 0;
};

}  // namespace korvan::ui
