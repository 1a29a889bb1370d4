#include "decode/reception_stamp.h"

#include <chrono>

#include "decode/kiss.h"
#include "decode/reception_time.h"

namespace korvan {

std::int64_t SystemClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ReceptionStamper::PutStamp(std::int64_t ms, std::string& out) {
  // The frame's opening FEND is out already: the stamp goes there, and a new FEND reopens the frame.
  out.push_back(static_cast<char>(kTimestampCommand));
  for (int shift = 8 * (kTimestampBytes - 1); shift >= 0; shift -= 8) {
    const auto b = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ms) >> shift);
    if (b == kiss::FEND || b == kiss::FESC) {
      out.push_back(static_cast<char>(kiss::FESC));
      out.push_back(static_cast<char>(b == kiss::FEND ? kiss::TFEND : kiss::TFESC));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back(static_cast<char>(kiss::FEND));
  out.push_back(static_cast<char>(kiss::FEND));
  ++inserted_;
}

// Frames are found as the reader finds them: a FEND opens one, the next FEND closes it, and
// bytes between a closing FEND and the next opening one belong to no frame.
void ReceptionStamper::Stamp(std::span<const std::uint8_t> bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() + 32);
  std::int64_t now = -1;
  for (const std::uint8_t b : bytes) {
    if (b == kiss::FEND) {
      if (inFrame_ && length_ > 0) previousWasStamp_ = commandNine_ && length_ == 1 + kTimestampBytes;
      inFrame_ = !inFrame_;
      length_ = 0;
      escaped_ = false;
    } else if (inFrame_) {
      if (length_ == 0) {
        commandNine_ = b == kTimestampCommand;
        if (!commandNine_ && !previousWasStamp_) {
          if (now < 0) now = clock_();
          PutStamp(now, out);
        }
      }
      if (b == kiss::FESC && !escaped_) {
        escaped_ = true;
      } else {
        escaped_ = false;
        if (length_ <= 1 + kTimestampBytes) ++length_;
      }
    }
    out.push_back(static_cast<char>(b));
  }
}

}  // namespace korvan
