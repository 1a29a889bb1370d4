#pragma once
// The bulletin view's text, without Qt: the bytes as frames brought them (only their line ends
// made one line feed each, so that a position is a byte and a line break one position), a
// colour per run of them, the caret and the selection. A long pass brings tens of MB of
// bulletins: they are copied once into large blocks that are never moved, and pieces of those
// blocks make up the text, so inserting anywhere costs the inserted bytes and a few pieces, not
// a copy of the rest. Characters are made only of what is shown or copied.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/huge_pages.h"

namespace korvan::ui {

class BulletinText {
 public:
  using Position = std::int64_t;
  using Colour = std::uint32_t;  // opaque to the text: the view's 0xRRGGBB

  BulletinText() = default;
  BulletinText(const BulletinText&) = delete;
  BulletinText& operator=(const BulletinText&) = delete;

  // Keeps bytes to be inserted at the caret by Flush, in colour. Each CR LF or lone CR of them
  // becomes one line feed (a CR ending bytes and an LF starting the next are two line ends).
  void Hold(std::string_view bytes, Colour colour);
  bool HasPending() const { return !pending_.empty(); }
  // Inserts what is held at the caret as if each held text had gone in on its own: a selection
  // is dropped (not replaced) and the caret ends after the inserted text. False when nothing was held.
  bool Flush();

  Position Size() const { return size_; }
  Position LineCount() const { return static_cast<Position>(lineStarts_.size()); }
  Position LineStart(Position line) const { return lineStarts_[static_cast<std::size_t>(line)]; }
  // Where the line ends: its line feed, or the end of the text for the last line.
  Position LineEnd(Position line) const { return line + 1 < LineCount() ? LineStart(line + 1) - 1 : size_; }
  Position LineOf(Position position) const;

  // The bytes of [from, to) (clamped to the text), each run with its colour, in order.
  struct Run {
    std::string_view bytes;
    Colour colour;
  };
  std::vector<Run> Runs(Position from, Position to) const;
  std::string Bytes(Position from, Position to) const;
  Colour ColourAt(Position position) const;  // of the byte at position; 0 past the end
  char ByteAt(Position position) const;      // '\0' past the end

  Position Caret() const { return caret_; }
  Position Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  Position SelectionStart() const { return std::min(caret_, anchor_); }
  Position SelectionEnd() const { return std::max(caret_, anchor_); }
  // Moves the caret (clamped to the text); the anchor follows unless keepAnchor.
  void SetCaret(Position position, bool keepAnchor = false);
  void SelectAll();

 private:
  struct Piece {
    const char* data;
    Position size;
    Colour colour;
  };
  struct Block {
    char* data;
    std::size_t capacity;
    std::size_t used;
  };
  struct BlockFree {
    void operator()(Block* block) const;
  };

  // Copies bytes to the blocks, line ends made line feeds, as pieces of colour.
  void Store(std::string_view bytes, Colour colour, std::vector<Piece>& into);
  void StoreRun(const char* bytes, std::size_t size, Colour colour, std::vector<Piece>& into);
  // The index of the piece holding position (0 <= position < Size()).
  std::size_t PieceAt(Position position) const;
  // The index of the piece holding position, position split off as the start of a piece.
  std::size_t SplitAt(Position position);

  std::vector<std::unique_ptr<Block, BlockFree>> blocks_;
  std::vector<Piece> pieces_;
  std::vector<Position> pieceStarts_;  // pieces_[i] starts at pieceStarts_[i]
  // The start of every line: one entry per line feed, grown at the end in huge pages.
  std::vector<Position, HugePageAllocator<Position>> lineStarts_{0};
  std::vector<Piece> pending_;
  Position size_ = 0;
  Position caret_ = 0;
  Position anchor_ = 0;
};

}  // namespace korvan::ui
