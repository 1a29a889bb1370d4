#pragma once
// The one KISS framing rule, a byte at a time: where a frame opens and closes, its command
// byte, its bytes with escapes undone. The stamper, the several-receiver merge and the
// forwarding feed find frames with it; KissReader, which scans ordinary bytes sixteen at a
// time, finds frames at the same bytes (tests/decode/kiss_framer_test.cpp holds the two to it).

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/kiss.h"
#include "decode/kiss_reader.h"
#include "decode/reception_time.h"

namespace korvan {

class KissFramer {
 public:
  // What a byte was to the framing.
  enum class Step : std::uint8_t {
    Outside,  // between a closing FEND and the next FEND: it belongs to no frame
    Open,     // a FEND that opens a frame; after an opening FEND with nothing since, the
              // FEND opens the next one (FEND FEND is no frame, and a stream joined mid-frame
              // loses only the cut frame)
    Inside,   // a byte of the frame in progress
    Close,    // the FEND after a frame's bytes
  };

  // Content() keeps the first `keep` bytes of a frame; Length() counts them all.
  explicit KissFramer(KissMode mode = KissMode::RawKiss, std::size_t keep = kFrameBufferSize)
      : mode_(mode), keep_(keep) {}

  Step Push(std::uint8_t b) {
    if (b == kiss::FEND) {
      escaped_ = false;
      if (!inFrame_ || raw_ == 0) {
        inFrame_ = true;
        raw_ = 0;
        length_ = 0;
        content_.clear();
        return Step::Open;
      }
      inFrame_ = false;
      return Step::Close;
    }
    if (!inFrame_) return Step::Outside;
    ++raw_;
    if (escaped_) {
      escaped_ = false;
      Put(b == kiss::TFEND ? kiss::FEND : b == kiss::TFESC ? kiss::FESC : b);
    } else if (b == kiss::FESC) {
      escaped_ = true;
    } else if (b == kiss::LF && mode_ == KissMode::KssLog) {
      // A .kss log's line feed is never part of a frame.
    } else {
      Put(b);
    }
    return Step::Inside;
  }

  bool InFrame() const { return inFrame_; }
  // Bytes of the frame in progress (or the one just closed) as sent, between its FENDs.
  std::size_t RawLength() const { return raw_; }
  // Its bytes with escapes undone (in a .kss log without line feeds), the first `keep`.
  std::string_view Content() const { return content_; }
  std::size_t Length() const { return length_; }
  // The frame is a receiver's timestamp frame: command 0x09 and eight bytes of time.
  bool IsTimestamp() const {
    return length_ == 1 + kTimestampBytes && static_cast<std::uint8_t>(content_[0]) == kTimestampCommand;
  }

 private:
  void Put(std::uint8_t b) {
    if (content_.size() < keep_) content_.push_back(static_cast<char>(b));
    ++length_;
  }

  KissMode mode_;
  std::size_t keep_;
  bool inFrame_ = false;
  bool escaped_ = false;
  std::size_t raw_ = 0;
  std::size_t length_ = 0;
  std::string content_;
};

// FEND, the frame's bytes with FEND and FESC escaped, FEND: appended to out.
inline void AppendKissFrame(std::string_view content, std::string& out) {
  out.push_back(static_cast<char>(kiss::FEND));
  for (const char c : content) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == kiss::FEND || b == kiss::FESC) {
      out.push_back(static_cast<char>(kiss::FESC));
      out.push_back(static_cast<char>(b == kiss::FEND ? kiss::TFEND : kiss::TFESC));
    } else {
      out.push_back(c);
    }
  }
  out.push_back(static_cast<char>(kiss::FEND));
}
inline std::string KissFrame(std::string_view content) {
  std::string out;
  AppendKissFrame(content, out);
  return out;
}

}  // namespace korvan
