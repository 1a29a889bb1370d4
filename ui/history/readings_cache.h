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
  // What Follow gives: the frames added within range, for channels; or, when some were placed
  // among those held (a pass uploaded late), every frame within range (whole).
  struct Followed {
    Series series;
    bool whole = false;
  };
  // Takes in the frames the archive gained since the last read (of a held range without an
  // end), wherever they are placed. Nothing when no such range is held.
  Followed Follow(archive::Store& store, std::span<const int> channels, const archive::TimeRange& range);

  bool Holds(const archive::TimeRange& range) const;
  // How many archive reads filled or grew it, for tests: a full read or a follow each count one.
  int Reads() const { return reads_; }
  std::size_t Frames() const { return readings_.Size(); }

 private:
  // Rows begin..end of what is held that lie within range, converted.
  Series Convert(std::span<const int> channels, const archive::TimeRange& range, std::size_t begin) const;

  std::optional<archive::TimeRange> held_;
  archive::Readings readings_;
  std::int64_t newest_ = 0;  // the highest frame id read: the archive's frames since have higher ones
  int reads_ = 0;
};

}  // namespace korvan::ui
