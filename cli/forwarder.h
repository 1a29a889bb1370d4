#pragma once
// Frames forwarded to a telemetry network: every frame of the satellite received live is
// posted once, in order, as the form of the "Simple Downlink Share" convention that such
// servers take. Frames wait in a spool file while the server cannot be reached, so none is
// lost or sent twice across restarts; a frame the server refuses is told and not retried.
// Each spooled frame keeps the form and the server it was received for, so a later session
// with another station or URL posts it as the session that received it would have.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
// locator=longLat, longitude and latitude ("13.4050E", "52.5200N"), version (this program's),
// URL-encoded.
std::string DownlinkShareForm(const ForwardStation& station, std::int64_t receivedMs, std::string_view frame);

// How long the poster waits, and for what; tests shorten them and watch the pauses.
struct ForwardTiming {
  std::chrono::milliseconds connectWait{10'000};
  // For the answer, from the start of the request. A post that timed out after the form was
  // sent may have arrived; the next try waits twice as long (up to longestAnswerWait), so a
  // slow server gets the frame after a few tries rather than never (a repeat is harmless to
  // servers of the convention).
  std::chrono::milliseconds answerWait{30'000};
  std::chrono::milliseconds longestAnswerWait{300'000};
  // Between tries while the server cannot take frames: doubling from the first to the last.
  std::chrono::milliseconds firstRetry{2'000}, lastRetry{60'000};
  // A server's Retry-After is honoured up to this.
  std::chrono::milliseconds longestPause{600'000};
  // Called instead of waiting out a pause between tries, when set.
  std::function<void(std::chrono::milliseconds)> pause;
};

// Redirects followed for one post; more is the frame's final answer.
inline constexpr int kMaxRedirects = 5;

class Forwarder {
 public:
  // Frames wait in spoolPath, one line each: the reception time, the server, the form and a
  // check of the line. spoolPath + ".sent" keeps how far the server has them, spoolPath +
  // ".lock" keeps a second session out, and spoolPath + ".aside" gets lines that are not to be
  // posted (cut short, altered, or of an older version that did not keep the station).
  Forwarder(std::string url, std::string spoolPath, ForwardStation station, ForwardTiming timing = {});
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Takes the spool (what an earlier session left is sent first) and starts posting; false
  // when it cannot be opened or another session has it.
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
  // Sets aside what an earlier session left that cannot be trusted; false when it cannot.
  bool SetAsideUntrusted(std::string& error);
  // Reads the next spooled line after sent_; false when there is none.
  bool NextLine(std::string& line, std::int64_t& next) const;
  // The line's frame is done with: how far the spool is sent is kept, and a spool sent to its
  // end is emptied.
  bool MarkDone(std::int64_t next);
  bool MarkSent(std::int64_t offset);
  // Waits before the next try; false when stopping.
  bool Pause(std::chrono::milliseconds wait);

  std::string url_, spoolPath_;
  ForwardStation station_;
  ForwardTiming timing_;
  int spoolFd_ = -1, lockFd_ = -1;
  std::uint64_t spoolInode_ = 0;            // the mark applies to this file only
  std::chrono::milliseconds answerWait_{};  // grows while answers come too late
  std::atomic<std::int64_t> sent_ = 0;      // spool bytes the server has (or refused)
  std::int64_t spooled_ = 0;                // spool bytes written
  std::atomic<std::int64_t> posted_ = 0, refused_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> news_;
  std::thread thread_;
};

}  // namespace korvan::cli
