/*
 * Rewrites telemetry frames and bulletins of a generated pass so they carry the bytes a KISS path
 * can mangle, rebuilding each frame's information field and KISS bytes through the encoder. The
 * instance counts telemetry frames across calls, so one instance should see a pass's frames in log
 * order.
 */
#include "tools/special_bytes.h"

#include "tools/ax25_encoder.h"

namespace korvan::sample {

void SpecialBytes::Apply(Frame& frame) {
  constexpr int kCount = static_cast<int>(std::size(kSpecialBytes));
  // A frame's timestamp frame (first, whole, with no FEND inside) stays before the frame rewritten.
  const std::string stamp = frame.receptionTime >= 0 ? frame.kiss.substr(0, frame.kiss.find('\xC0', 1) + 1) : "";
  if (frame.kind == FrameKind::Telemetry) {
    const int n = telemetry_++;
    // Only telemetry frames 0, 3, 6, … are changed; the count still advances for the others.
    if (n % 3 != 0) return;
    for (int k = 0; k < 59; ++k) {
      // Frame 0 sets every channel, cycling through the table; later frames change only channels
      // where k + n is a multiple of 7, e.g. n = 3 changes channels 4, 11, 18, …, and channel 4
      // gets table entry 7 % 8, 255.
      if (n == 0 || (k + n) % 7 == 0)
        frame.raw[static_cast<std::size_t>(k)] = kSpecialBytes[static_cast<std::size_t>((k + n) % kCount)];
    }
    frame.info = encoder::TelemetryInfo(frame.raw);
    // The reception-time frame cut off above goes back in front of the rebuilt frame.
    frame.kiss = stamp + encoder::TelemetryFrame(frame.raw);
  } else if (frame.kind == FrameKind::Bulletin) {
    frame.info += "\r\n73\r\n";
    frame.kiss = stamp + encoder::BulletinFrame(frame.destination, frame.info);
  }
}

}  // namespace korvan::sample
