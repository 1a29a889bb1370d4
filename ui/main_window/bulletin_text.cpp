/*
 * Keeps bulletin bytes in append-only blocks and the text as a piece table over them. Hold copies
 * incoming bytes into the blocks at once, with CR LF and lone CR made one line feed, as pending
 * pieces. Flush splices those pieces into the text at the selection start, then updates piece
 * starts, line starts, size and caret. Lookups binary-search pieceStarts_ and lineStarts_, so both
 * must stay sorted and in step with pieces_. Blocks are never moved or freed while the text lives,
 * because every piece points into them.
 */
#include "ui/main_window/bulletin_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace korvan::ui {
namespace {

// Blocks double from a size a short log fills, up to one a busy bulletin day fills a few of.
// From 2 MiB on they come in huge pages: first touching tens of MB 4 KiB at a time costs more
// than copying the bytes into them.
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = std::size_t{8} << 20;

// Sizes double from 64 KiB: 64, 128, 256 KiB and so on. As soon as the doubled size would reach
// half of kHugePageBytes while the last block is still smaller, exactly kHugePageBytes is taken;
// from there doubling resumes, capped at 8 MiB.
std::size_t NextBlockBytes(std::size_t last) {
  if (last == 0) return kFirstBlockBytes;
  // From half a huge page a block is mapped in whole huge pages: ask for one.
  if (last * 2 >= kHugePageBytes / 2 && last < kHugePageBytes) return kHugePageBytes;
  return std::min(last * 2, kLargestBlockBytes);
}

}  // namespace

void BulletinText::BlockFree::operator()(Block* block) const {
  HugePageAllocator<char>().deallocate(block->data, block->capacity);
  delete block;
}

void BulletinText::StoreRun(const char* bytes, std::size_t size, Colour colour, std::vector<Piece>& into) {
  while (size > 0) {
    // A new block is opened only when the last one is full, so one run may span two blocks and
    // then becomes two pieces.
    if (blocks_.empty() || blocks_.back()->used == blocks_.back()->capacity) {
      const std::size_t capacity = NextBlockBytes(blocks_.empty() ? 0 : blocks_.back()->capacity);
      auto block = std::unique_ptr<Block, BlockFree>(new Block{nullptr, capacity, 0});
      block->data = HugePageAllocator<char>().allocate(capacity);
      blocks_.push_back(std::move(block));
    }
    Block& block = *blocks_.back();
    const std::size_t n = std::min(size, block.capacity - block.used);
    char* at = block.data + block.used;
    std::memcpy(at, bytes, n);
    block.used += n;
    // Bytes landing right after the previous piece, in the same colour, extend that piece;
    // successive Holds of one colour into the same block thus stay one piece.
    if (!into.empty() && into.back().data + into.back().size == at && into.back().colour == colour) {
      into.back().size += static_cast<Position>(n);
    } else {
      into.push_back(Piece{at, static_cast<Position>(n), colour});
    }
    bytes += n;
    size -= n;
  }
}

void BulletinText::Store(std::string_view bytes, Colour colour, std::vector<Piece>& into) {
  static constexpr char kLineFeed = '\n';
  while (!bytes.empty()) {
    // Each CR becomes one stored line feed, and an LF right after it is skipped; for example
    // "a\r\nb\rc" is stored as "a\nb\nc".
    const auto* cr = static_cast<const char*>(std::memchr(bytes.data(), '\r', bytes.size()));
    if (cr == nullptr) {
      StoreRun(bytes.data(), bytes.size(), colour, into);
      return;
    }
    const auto before = static_cast<std::size_t>(cr - bytes.data());
    StoreRun(bytes.data(), before, colour, into);
    StoreRun(&kLineFeed, 1, colour, into);
    // The bounds check keeps a CR at the very end from reading past bytes; that CR alone gives the
    // line feed.
    const std::size_t skip = before + 1 < bytes.size() && bytes[before + 1] == '\n' ? 2 : 1;
    bytes.remove_prefix(before + skip);
  }
}

void BulletinText::Hold(std::string_view bytes, Colour colour) { Store(bytes, colour, pending_); }

std::size_t BulletinText::PieceAt(Position position) const {
  const auto after = std::upper_bound(pieceStarts_.begin(), pieceStarts_.end(), position);
  // upper_bound finds the first piece starting after position; the piece before it holds position.
  // This needs at least one piece, hence the range rule.
  return static_cast<std::size_t>(std::distance(pieceStarts_.begin(), after) - 1);
}

std::size_t BulletinText::SplitAt(Position position) {
  // At or past the end there is nothing to cut: insertion goes after the last piece.
  if (position >= size_) return pieces_.size();
  const std::size_t i = PieceAt(position);
  const Position offset = position - pieceStarts_[i];
  if (offset == 0) return i;
  const Piece whole = pieces_[i];
  // The piece is cut in two at offset; both halves point into the same block bytes, so no text is
  // copied. Later starts stay valid because the total length is unchanged.
  pieces_[i].size = offset;
  pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                 Piece{whole.data + offset, whole.size - offset, whole.colour});
  pieceStarts_.insert(pieceStarts_.begin() + static_cast<std::ptrdiff_t>(i + 1), position);
  return i + 1;
}

bool BulletinText::Flush() {
  if (pending_.empty()) return false;
  std::vector<Piece> inserted;
  // Swapping empties pending_ first, so HasPending is false from here on.
  inserted.swap(pending_);
  const Position at = SelectionStart();
  std::size_t i = SplitAt(at);
  Position total = 0;
  std::vector<Position> newStarts;
  for (const Piece& piece : inserted) {
    for (const char* p = piece.data;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(piece.data + piece.size - p)))) !=
         nullptr;
         ++p) {
      // Each inserted line feed starts a line one past it; inserting "ab\ncd" at 10 records a line
      // start at 10 + 0 + 2 + 1 = 13.
      newStarts.push_back(at + total + (p - piece.data) + 1);
    }
    total += piece.size;
  }
  // The bytes were stored in order: the first piece often continues the one before the caret.
  auto first = inserted.begin();
  // Merging only when the bytes are contiguous in a block and share the colour keeps the piece
  // count from growing with every Flush.
  if (i > 0 && pieces_[i - 1].data + pieces_[i - 1].size == first->data && pieces_[i - 1].colour == first->colour) {
    pieces_[i - 1].size += first->size;
    ++first;
  }
  pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i), first, inserted.end());
  pieceStarts_.resize(pieces_.size());
  // Starts are recomputed from i on, since every piece from the insertion point on has moved by
  // total.
  for (std::size_t k = i; k < pieces_.size(); ++k) {
    pieceStarts_[k] = k == 0 ? 0 : pieceStarts_[k - 1] + pieces_[k - 1].size;
  }
  // Lines that started after the caret move by what went in before them.
  const auto later = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), at);
  for (auto it = later; it != lineStarts_.end(); ++it) *it += total;
  lineStarts_.insert(later, newStarts.begin(), newStarts.end());
  size_ += total;
  caret_ = anchor_ = at + total;
  return true;
}

BulletinText::Position BulletinText::LineOf(Position position) const {
  const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
  return std::max<Position>(0, std::distance(lineStarts_.begin(), after) - 1);
}

std::vector<BulletinText::Run> BulletinText::Runs(Position from, Position to) const {
  // to is clamped to at least from, and an empty range returns early, so PieceAt is only asked for
  // a position below Size().
  from = std::clamp<Position>(from, 0, size_);
  to = std::clamp<Position>(to, from, size_);
  std::vector<Run> runs;
  if (from == to) return runs;
  for (std::size_t i = PieceAt(from); i < pieces_.size() && pieceStarts_[i] < to; ++i) {
    const Position begin = std::max(from, pieceStarts_[i]);
    const Position end = std::min(to, pieceStarts_[i] + pieces_[i].size);
    runs.push_back(
        Run{std::string_view(pieces_[i].data + (begin - pieceStarts_[i]), static_cast<std::size_t>(end - begin)),
            pieces_[i].colour});
  }
  return runs;
}

std::string BulletinText::Bytes(Position from, Position to) const {
  std::string bytes;
  for (const Run& run : Runs(from, to)) bytes += run.bytes;
  return bytes;
}

BulletinText::Colour BulletinText::ColourAt(Position position) const {
  if (position < 0 || position >= size_) return 0;
  return pieces_[PieceAt(position)].colour;
}

char BulletinText::ByteAt(Position position) const {
  if (position < 0 || position >= size_) return '\0';
  const std::size_t i = PieceAt(position);
  return pieces_[i].data[position - pieceStarts_[i]];
}

void BulletinText::SetCaret(Position position, bool keepAnchor) {
  caret_ = std::clamp<Position>(position, 0, size_);
  if (!keepAnchor) anchor_ = caret_;
}

void BulletinText::SelectAll() {
  anchor_ = 0;
  caret_ = size_;
}

}  // namespace korvan::ui
