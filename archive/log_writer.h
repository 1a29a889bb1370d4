#pragma once
// One log's satellite frames, in the order they came, written to the archive under the
// identity rule of docs/ARCHIVE.md: a frame another log already brought gains a source,
// anything else becomes a new row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/sqlite_db.h"
#include "decode/channels.h"

namespace korvan::archive {

struct ArchiveCounts {
  int newTelemetry = 0, knownTelemetry = 0;
  int newTimeFrames = 0, knownTimeFrames = 0;
  int newBulletins = 0, knownBulletins = 0;
};

class LogWriter {
 public:
  explicit LogWriter(Database& db);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // The logs row the frames are sources of; needed before the first Flush.
  void SetLog(std::int64_t logId) { logId_ = logId; }
  // The whole log goes into one transaction on an archive that held no time frame when it
  // began: no frame of another log can match (every match goes through a clock), so none
  // is looked for.
  void NothingToMatch() { nothingToMatch_ = true; }

  // reception: seconds since 1970 UTC, where known.
  void AddClock(std::string_view clockText, std::optional<std::int64_t> reception);
  // number: the record's number in the log; the same number again replaces that record.
  void AddTelemetry(int number, const std::array<std::uint8_t, kChannelCount>& raw,
                    std::optional<std::int64_t> reception);
  void AddBulletin(std::string_view text, std::optional<std::int64_t> reception);

  bool HasPending() const { return !items_.empty(); }
  std::size_t Pending() const { return items_.size(); }
  // Writes everything pending, inside the caller's transaction, which then ends. A frame's
  // next clock is the one after it in the log; frames written before it arrives get it later.
  void Flush();
  // Writes what is pending up to the latest time frame, inside a transaction that goes on:
  // memory stays bounded however long the log (of time frames). Frames after that clock wait
  // for the next one, so every frame is matched as in one Flush at the end.
  void FlushSome();

  const ArchiveCounts& Counts() const { return counts_; }

 private:
  enum class Kind { Telemetry, Time, Bulletin };
  struct Item {
    Kind kind;
    int position;         // record number, or ordinal among the log's time frames / bulletins
    std::string payload;  // readings, clock text or bulletin text
    std::int64_t clock;   // absolute index of the latest clock before it, −1 for none
    std::optional<std::int64_t> reception;
  };
  struct Clock {
    std::string text;
    std::optional<std::string> satelliteTime;  // ISO 8601, formatted once for every frame after it
    std::optional<std::int64_t> row;           // its time_frames row, once written
    // Its row was added in the current Flush: only this log's frames can refer to it yet,
    // since the transaction keeps it from every other writer.
    bool fresh = false;
  };
  struct Statements;

  const Clock* ClockAt(std::int64_t index) const;
  void WriteItems(std::size_t count);
  void WriteItem(const Item& item);
  std::int64_t WriteTimeFrame(const Item& item, bool& known);

  Database& db_;
  std::unique_ptr<Statements> sql_;
  std::int64_t logId_ = 0;
  bool nothingToMatch_ = false;
  std::vector<Item> items_;
  std::size_t throughLatestClock_ = 0;  // items_ up to and including the latest time frame
  std::vector<Clock> clocks_;           // clocks from absolute index clockBase_ on
  std::int64_t clockBase_ = 0;
  int timeFrames_ = 0, bulletins_ = 0;
  int lastNumber_ = 0;
  // Rows written while their next clock was still to come, all after clock openClock_.
  std::vector<std::pair<Kind, std::int64_t>> openRows_;
  std::int64_t openClock_ = -1;
  ArchiveCounts counts_;
};

}  // namespace korvan::archive
