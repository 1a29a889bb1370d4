#pragma once
// Frames forwarded to a telemetry network: every frame of the satellite received live is
// posted once, in order, as the form of the "Simple Downlink Share" convention that such
// servers take. Frames wait in a spool file while the server cannot be reached, so none is
// lost or sent twice across restarts; a frame the server refuses is told and not retried.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvan::cli {

// Not catalogued: the placeholder the satellite decoder suite's file for KORVAN-1 gives too.
inline constexpr int kDefaultNoradId = 99999;

struct StationPosition {
  double latitude = 0;   // degrees north
  double longitude = 0;  // degrees east
};

// A Maidenhead locator of 4, 6 or 8 characters ("JO62qm") gives the centre of its square.
std::optional<StationPosition> ParseLocator(std::string_view text, std::string& error);
// "LAT,LON" in decimal degrees, north and east positive ("52.52,13.40").
std::optional<StationPosition> ParsePosition(std::string_view text, std::string& error);

struct ForwardStation {
  std::string callsign;
  StationPosition position;
  int norad = kDefaultNoradId;
};

// The form for one frame: noradID, source, timestamp (ISO 8601 UTC), frame (upper-case hex),
// locator=longLat, longitude and latitude ("13.4050E", "52.5200N"), URL-encoded.
std::string DownlinkShareForm(const ForwardStation& station, std::int64_t receivedMs, std::string_view frame);

class Forwarder {
 public:
  // Frames wait in spoolPath (one line each: reception time in ms, the frame in hex), and
  // spoolPath + ".sent" keeps how far the server has them.
  Forwarder(std::string url, std::string spoolPath, ForwardStation station);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Opens the spool (what an earlier session left is sent first) and starts posting.
  bool Start(std::string& error);
  // Spools the frame (its bytes after the KISS command byte) and wakes the poster.
  void Add(std::int64_t receivedMs, std::string_view frame);
  // Stops posting within about a second; what is not sent stays in the spool.
  void Stop();
  // What happened since the last call, one line each.
  std::vector<std::string> TakeNews();
  std::int64_t Posted() const { return posted_; }
  std::int64_t Refused() const { return refused_; }
  std::int64_t Waiting() const;

 private:
  void Run();
  void Tell(std::string news);
  // Reads the next spooled line after sent_; false when there is none.
  bool NextLine(std::string& line, std::int64_t& next) const;
  bool MarkSent(std::int64_t offset);

  std::string url_, spoolPath_;
  ForwardStation station_;
  int spoolFd_ = -1;
  std::atomic<std::int64_t> sent_ = 0;  // spool bytes the server has (or refused)
  std::int64_t spooled_ = 0;            // spool bytes written
  std::atomic<std::int64_t> posted_ = 0, refused_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> news_;
  std::thread thread_;
};

}  // namespace korvan::cli
