#pragma once
// Small logs for the window tests, built with our encoder and written to a scratch folder.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ax25_encoder.h"

namespace korvan::uitest {

using Raw = std::array<std::uint8_t, 59>;

// Distinct bytes for every channel of every frame, so a mixed-up frame or channel shows.
// CR and LF are left out: the reader gives line ends a meaning of their own.
inline Raw RawOf(int frame) {
  Raw raw{};
  for (int k = 0; k < 59; ++k) {
    auto byte = static_cast<std::uint8_t>(40 + 3 * k + 11 * frame);
    if (byte == 0x0A || byte == 0x0D) ++byte;
    raw[static_cast<std::size_t>(k)] = byte;
  }
  return raw;
}

struct SmallLog {
  std::string bytes;
  std::vector<Raw> frames;         // telemetry frames in log order, record n = frames[n - 1]
  std::vector<std::string> times;  // the time each record gets
};

// A bulletin, one telemetry frame before any time frame (empty time), a time frame,
// the rest of the telemetry, a second bulletin, and last a frame from another station.
inline SmallLog MakeSmallLog(int telemetryFrames, const std::string& firstBulletin = "First bulletin",
                             const std::string& secondBulletin = "Second bulletin") {
  namespace enc = korvan::encoder;
  SmallLog log;
  log.bytes += enc::BulletinFrame("LSTAT", firstBulletin);
  for (int n = 1; n <= telemetryFrames; ++n) {
    if (n == 2) log.bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Tue Mar 21", "12:00:05", "2006"));
    if (n == 4) log.bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Tue Mar 21", "12:00:35", "2006"));
    log.frames.push_back(RawOf(n));
    log.bytes += enc::TelemetryFrame(log.frames.back());
    log.times.push_back(n == 1 ? "" : n < 4 ? "12:00:05" : "12:00:35");
  }
  log.bytes += enc::BulletinFrame("AMSAT", secondBulletin);
  log.bytes += enc::StationFrame("CQ", "DL1XYZ", 3, "hello");
  return log;
}

inline bool WriteLog(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

}  // namespace korvan::uitest
