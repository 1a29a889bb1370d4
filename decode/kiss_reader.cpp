#include "decode/kiss_reader.h"

#include <cstring>

#include "decode/kiss.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvan {
namespace {

// Inside a frame only FEND, FESC and (in a .kss log) line feed need attention, plus TFEND
// and TFESC while an escape is pending; every other byte is stored as it is.
// Returns the offset of the first such byte, or n.
std::size_t OrdinaryRun(const std::uint8_t* p, std::size_t n, bool escapePending, bool lineFeedRule) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Where a compare is not needed it repeats the FEND one, which finds nothing new.
  const std::uint8_t quiet = kiss::FEND;
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kiss::FEND));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kiss::FESC));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(lineFeedRule ? kiss::LF : quiet));
  // TFEND and TFESC differ only in bit 0: one compare after masking it catches both.
  const __m128i tmask = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i tval = _mm_set1_epi8(static_cast<char>(escapePending ? kiss::TFEND : quiet));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, lf));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_and_si128(v, tmask), tval));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    const std::uint8_t b = p[i];
    if (b == kiss::FEND || b == kiss::FESC || (lineFeedRule && b == kiss::LF)) return i;
    if (escapePending && (b == kiss::TFEND || b == kiss::TFESC)) return i;
  }
  return n;
}

}  // namespace

KissMode KissModeForPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kRaw = ".kiss";
  if (name.size() <= kRaw.size()) return KissMode::KssLog;  // a bare ".kiss" is a hidden file, not an extension
  const std::string_view ending = name.substr(name.size() - kRaw.size());
  for (std::size_t i = 0; i < kRaw.size(); ++i) {
    const char c = ending[i] >= 'A' && ending[i] <= 'Z' ? static_cast<char>(ending[i] - 'A' + 'a') : ending[i];
    if (c != kRaw[i]) return KissMode::KssLog;
  }
  return KissMode::RawKiss;
}

std::string_view KissModeName(KissMode mode) { return mode == KissMode::RawKiss ? "raw KISS" : ".kss log"; }

void KissReader::BeginPass(KissMode mode) {
  inFrame_ = false;
  escapePending_ = false;
  mode_ = mode;
}

void KissReader::StepBackAndStore(std::uint8_t byte) {
  // A TFEND/TFESC as a frame's first byte (escape pending from an earlier frame)
  // would step back to position 0, which does not exist: it stays on position 1.
  if (writePos_ > 1) --writePos_;
  Store(byte);
  escapePending_ = false;
}

void KissReader::CloseFrame(FrameSink& sink, bool endedByEof) {
  inFrame_ = false;
  // Two FENDs in a row hold no frame; handing one on would decode stale bytes again.
  if (writePos_ > 1) sink.OnFrame(*this, endedByEof);
}

void KissReader::Feed(std::span<const std::uint8_t> bytes, FrameSink& sink) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (!inFrame_) {
      // Frames mostly follow each other as FEND FEND: look at the next byte before searching.
      const void* hit = p[i] == kiss::FEND ? p + i : std::memchr(p + i, kiss::FEND, n - i);
      if (hit == nullptr) {
        currentByte_ = p[n - 1];
        return;
      }
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p) + 1;
      currentByte_ = kiss::FEND;
      writePos_ = 0;
      inFrame_ = true;
      continue;
    }

    const std::size_t run = OrdinaryRun(p + i, n - i, escapePending_, mode_ == KissMode::KssLog);
    if (run > 0) {
      // Positions writePos_+1 .. writePos_+run; only those within the buffer are stored.
      const int first = writePos_ + 1;
      if (first <= kFrameBufferSize) {
        const std::size_t room = static_cast<std::size_t>(kFrameBufferSize - first + 1);
        std::memcpy(buffer_.data() + first, p + i, run < room ? run : room);
      }
      Advance(run);
      currentByte_ = p[i + run - 1];
      i += run;
      if (i == n) return;
    }

    const std::uint8_t b = p[i++];
    currentByte_ = b;
    Advance(1);
    switch (b) {
      case kiss::FEND:
        if (writePos_ == 1) {
          // FEND FEND is no frame: senders put it between frames, and a stream joined
          // mid-frame starts with one. The second FEND opens the next frame.
          writePos_ = 0;
        } else {
          CloseFrame(sink, false);
        }
        break;
      case kiss::FESC:
        escapePending_ = true;
        break;
      case kiss::TFESC:  // only reached with an escape pending
        StepBackAndStore(kiss::FESC);
        break;
      case kiss::TFEND:
        StepBackAndStore(kiss::FEND);
        break;
      case kiss::LF:
        if (mode_ == KissMode::RawKiss) {
          Store(b);
          break;
        }
        // Never stored; after a CR the next byte follows the CR directly.
        if (writePos_ - 1 >= 1 && FrameBuffer(writePos_ - 1) == kiss::CR) --writePos_;
        break;
      default:
        Store(b);
        break;
    }
  }
}

void KissReader::Finish(FrameSink& sink) {
  if (!inFrame_) return;
  Advance(1);  // as if the missing FEND had been read
  CloseFrame(sink, true);
}

}  // namespace korvan
