#pragma once
// One clock for reception times: a live stream whose frames come without a receiver's
// timestamp frame gets one before each, with the time its first byte arrived. The
// recording and the decode pass both see the stamped stream, so the live outputs, the
// archive and a later file pass over the recording all read the same times.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "decode/kiss_framer.h"

namespace korvan {

// Milliseconds since 1970-01-01 UTC.
using ReceptionClock = std::function<std::int64_t()>;
std::int64_t SystemClockMilliseconds();

class ReceptionStamper {
 public:
  explicit ReceptionStamper(ReceptionClock clock = SystemClockMilliseconds) : clock_(std::move(clock)) {}

  // Appends bytes to out, with a timestamp frame put in before every frame that neither is
  // one nor follows one; frames are found by KissFramer, as the reader finds them. Bytes
  // outside frames (before the first FEND, or a stream joined mid-frame) pass as they are. The clock is read at most
  // once per call: the bytes arrived together.
  void Stamp(std::span<const std::uint8_t> bytes, std::string& out);

  // Timestamp frames put in so far.
  std::int64_t Inserted() const { return inserted_; }

 private:
  void PutStamp(std::int64_t ms, std::string& out);

  ReceptionClock clock_;
  KissFramer framer_{KissMode::RawKiss, 1};  // a TNC's stream; the first byte tells a timestamp frame
  bool previousWasStamp_ = false;            // the last frame that held bytes was a timestamp frame
  std::int64_t inserted_ = 0;
};

}  // namespace korvan
