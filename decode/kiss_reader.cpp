#include "decode/kiss_reader.h"

#include <cstring>

#include "decode/kiss.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvan {
namespace {

// Inside a frame only FEND, FESC and (in a .kss log) line feed need the state machine, plus
// TFEND and TFESC while an escape is pending; every other byte is stored as it is.
// Returns the offset of the first such byte, or n, and copies the run before it to dst
// (at most room bytes: dst is the frame buffer from the run's first position, room the
// positions left in it). Each case is its own loop, so no compare is done that cannot hit.
template <bool kLineFeedRule, bool kEscapePending>
std::size_t CopyOrdinaryRun(const std::uint8_t* p, std::size_t n, std::uint8_t* dst, std::size_t room) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kiss::FEND));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kiss::FESC));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kiss::LF));
  // TFEND and TFESC differ only in bit 0: one compare after masking it catches both.
  const __m128i tmask = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i tval = _mm_set1_epi8(static_cast<char>(kiss::TFEND));
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const auto hits = [&](__m128i v) {
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc));
    if constexpr (kLineFeedRule) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, lf));
    if constexpr (kEscapePending) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_and_si128(v, tmask), tval));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  // While 16 positions are left in the buffer, each block of 16 bytes is stored whole.
  const std::size_t stored = n < room ? n : room;
  for (; i + 16 <= stored; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned mask = hits(v);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
      continue;
    }
    // The run's bytes replace the buffer's; the rest are written back as they were (they
    // may be a longer earlier frame's, which must stay).
    const int run = __builtin_ctz(mask);
    const __m128i take = _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(run)));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_and_si128(take, v), _mm_andnot_si128(take, old)));
    return i + static_cast<std::size_t>(run);
  }
  // Near the buffer's end (long frames only): what still fits is copied, the rest only scanned.
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    const std::size_t run = mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(mask));
    if (i < room) std::memcpy(dst + i, p + i, run < room - i ? run : room - i);
    if (mask != 0) return i + run;
  }
#endif
  for (; i < n; ++i) {
    const std::uint8_t b = p[i];
    if (b == kiss::FEND || b == kiss::FESC || (kLineFeedRule && b == kiss::LF)) return i;
    if (kEscapePending && (b == kiss::TFEND || b == kiss::TFESC)) return i;
    if (i < room) dst[i] = b;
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
  if (mode_ == KissMode::KssLog) {
    FeedIn<true>(bytes, sink);
  } else {
    FeedIn<false>(bytes, sink);
  }
}

template <bool kLineFeedRule>
void KissReader::FeedIn(std::span<const std::uint8_t> bytes, FrameSink& sink) {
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

    // Positions writePos_+1 onwards; only those within the buffer are stored.
    const int first = writePos_ + 1;
    const std::size_t room = first <= kFrameBufferSize ? static_cast<std::size_t>(kFrameBufferSize - first + 1) : 0;
    std::uint8_t* dst = buffer_.data() + (first <= kFrameBufferSize ? first : 0);
    const std::size_t run = escapePending_ ? CopyOrdinaryRun<kLineFeedRule, true>(p + i, n - i, dst, room)
                                           : CopyOrdinaryRun<kLineFeedRule, false>(p + i, n - i, dst, room);
    if (run > 0) {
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
        if constexpr (kLineFeedRule) {
          // Never stored; after a CR the next byte follows the CR directly.
          if (writePos_ - 1 >= 1 && FrameBuffer(writePos_ - 1) == kiss::CR) --writePos_;
          break;
        }
        [[fallthrough]];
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
