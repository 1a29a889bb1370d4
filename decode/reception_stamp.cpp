/*
 * Inserts timestamp frames into a KISS stream as it passes through. Stamp pushes each byte through
 * a KissFramer. At the first byte inside a frame that is neither a timestamp command nor right
 * after a timestamp frame, it calls PutStamp to write one before that byte.
 */
#include "decode/reception_stamp.h"

#include <chrono>

#include "decode/kiss.h"
#include "decode/kiss_framer.h"
#include "decode/reception_time.h"

namespace korvan {

std::int64_t SystemClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ReceptionStamper::PutStamp(std::int64_t ms, std::string& out) {
  std::string time(1, static_cast<char>(kTimestampCommand));
  // Writes big-endian with shifts from 56 down to 0: ms 1 gives seven zero bytes, then 1.
  for (int shift = 8 * (kTimestampBytes - 1); shift >= 0; shift -= 8) {
    time.push_back(static_cast<char>(static_cast<std::uint64_t>(ms) >> shift));
  }
  // The frame's opening FEND is out already: the stamp goes there, and a FEND reopens the frame.
  std::string frame;
  AppendKissFrame(time, frame);
  // Skips the built frame's first byte; its closing FEND ends the stamp, and the pushed FEND
  // reopens the data frame.
  out.append(frame, 1);
  out.push_back(static_cast<char>(kiss::FEND));
  ++inserted_;
}

void ReceptionStamper::Stamp(std::span<const std::uint8_t> bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() + 32);
  std::int64_t now = -1;
  for (const std::uint8_t b : bytes) {
    const KissFramer::Step step = framer_.Push(b);
    if (step == KissFramer::Step::Close) {
      previousWasStamp_ = framer_.IsTimestamp();
    } else if (step == KissFramer::Step::Inside && framer_.RawLength() == 1 && b != kTimestampCommand &&
               !previousWasStamp_) {
      // The clock is read only when a stamp is needed, then reused for the rest of the chunk.
      if (now < 0) now = clock_();
      PutStamp(now, out);
    }
    out.push_back(static_cast<char>(b));
  }
}

}  // namespace korvan
