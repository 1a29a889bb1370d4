#pragma once
// Byte-fed KISS deframer. Blocks of any size may be fed; the frames found are
// the same as if the log were read one byte at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvan {

inline constexpr int kFrameBufferSize = 512;  // positions 1..512

// What a line feed inside a frame means. Everything else (FEND, escapes, stale bytes, bounds)
// is read the same way in both.
enum class KissMode {
  KssLog,   // a .kss log: a line feed is never stored, and after a CR it is taken back
  RawKiss,  // a KISS byte stream as TNCs send and KISS tools write it: 0x0A and 0x0D are ordinary bytes
};

// A file's mode follows its name: ".kiss" (any case) is raw KISS, every other name a .kss log.
KissMode KissModeForPath(std::string_view path);
// "raw KISS" or ".kss log", for summaries and the window.
std::string_view KissModeName(KissMode mode);

class KissReader;

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called once for every non-empty frame. endedByEof: the input ran out inside it.
  virtual void OnFrame(const KissReader& reader, bool endedByEof) = 0;
};

class KissReader {
 public:
  // Starts a new pass in the given mode: forgets a frame in progress and a pending escape.
  // The buffer keeps its bytes on purpose (stale bytes are part of the format's behaviour).
  void BeginPass(KissMode mode = KissMode::KssLog);
  KissMode Mode() const { return mode_; }

  // Any bytes are accepted; nothing is ever written outside positions 1..512.
  void Feed(std::span<const std::uint8_t> bytes, FrameSink& sink);
  void Feed(std::string_view bytes, FrameSink& sink) {
    Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sink);
  }
  // End of input: a frame cut off here is closed as if a FEND had been read.
  void Finish(FrameSink& sink);

  // Position 1..512 of the frame buffer; 0 for any position outside it.
  std::uint8_t FrameBuffer(int pos) const {
    return pos >= 1 && pos <= kFrameBufferSize ? buffer_[static_cast<std::size_t>(pos)] : 0;
  }
  // Positions first..last (1-based, inclusive), clamped to the buffer; empty when last < first.
  std::string_view Text(int first, int last) const {
    if (first < 1) first = 1;
    if (last > kFrameBufferSize) last = kFrameBufferSize;
    if (last < first) return {};
    return {reinterpret_cast<const char*>(buffer_.data()) + first, static_cast<std::size_t>(last - first + 1)};
  }

  int WritePos() const { return writePos_; }
  // Last position that holds the current frame's bytes (WritePos − 1, at most 512).
  int FrameEnd() const { return writePos_ - 1 < kFrameBufferSize ? writePos_ - 1 : kFrameBufferSize; }
  std::uint8_t CurrentByte() const { return currentByte_; }
  bool EscapePending() const { return escapePending_; }
  bool InFrame() const { return inFrame_; }

 private:
  void Store(std::uint8_t byte) {
    if (writePos_ >= 1 && writePos_ <= kFrameBufferSize) buffer_[static_cast<std::size_t>(writePos_)] = byte;
  }
  // A frame longer than any buffer only needs WritePos to stay past 512: saturate, never overflow.
  void Advance(std::size_t count) {
    constexpr int kLimit = 1 << 30;
    writePos_ = count >= static_cast<std::size_t>(kLimit - writePos_) ? kLimit : writePos_ + static_cast<int>(count);
  }
  // Feed for one mode: the line-feed rule is fixed for the whole loop.
  template <bool kLineFeedRule>
  void FeedIn(std::span<const std::uint8_t> bytes, FrameSink& sink);
  void StepBackAndStore(std::uint8_t byte);
  void CloseFrame(FrameSink& sink, bool endedByEof);

  std::array<std::uint8_t, kFrameBufferSize + 1> buffer_{};  // index 0 is never used
  int writePos_ = 0;
  std::uint8_t currentByte_ = 0;
  bool escapePending_ = false;
  bool inFrame_ = false;
  KissMode mode_ = KissMode::KssLog;
};

}  // namespace korvan
