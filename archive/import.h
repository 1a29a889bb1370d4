#pragma once
// Getting passes into the archive: a whole log in one transaction, or a live stream in
// short ones. The decode pass does not know the archive: it shows its frames to an
// ArchiveDisplay, which hands them to a LogWriter and every call on to the real display.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/log_writer.h"
#include "decode/channels.h"
#include "decode/display.h"
#include "decode/frame_store.h"
#include "decode/kiss_reader.h"

namespace korvan::archive {

class ArchiveDisplay : public Display {
 public:
  using Clock = std::function<std::optional<std::int64_t>()>;
  // receptionClock: the reception time of a frame as it is shown (live: the system clock).
  ArchiveDisplay(Display& inner, const FrameStore& frames, LogWriter& writer, Clock receptionClock = {})
      : inner_(inner), frames_(frames), writer_(writer), receptionClock_(std::move(receptionClock)) {}

  void ShowSource(std::string_view text) override { inner_.ShowSource(text); }
  void AppendBulletinText(std::string_view text, Rgb colour) override;
  void ShowDate(std::string_view text) override { inner_.ShowDate(text); }
  void ShowTime(std::string_view text) override { inner_.ShowTime(text); }
  void ShowLeadText(std::string_view text) override { inner_.ShowLeadText(text); }
  void SetWaitCursor(bool on) override { inner_.SetWaitCursor(on); }
  void PumpEvents() override { inner_.PumpEvents(); }
  void FinishPass() override { inner_.FinishPass(); }
  void ClockTextReceived(std::string_view clockText) override;
  void TelemetryStored(int n) override;
  bool StopRequested() const override { return !error_.empty() || inner_.StopRequested(); }

  // Inside a transaction that lasts the whole pass: writes whenever this many frames are
  // pending, so memory does not grow with the log. A failure stops the pass (see Error()).
  void WriteEvery(std::size_t frames) { writeEvery_ = frames; }
  const std::string& Error() const { return error_; }

 private:
  std::optional<std::int64_t> Now() const { return receptionClock_ ? receptionClock_() : std::nullopt; }
  void WriteIfDue();
  Display& inner_;
  const FrameStore& frames_;
  LogWriter& writer_;
  Clock receptionClock_;
  std::size_t writeEvery_ = 0;  // 0: the owner writes
  std::string error_;
};

struct LogDigest {
  std::string sha256;  // hex
  std::int64_t size = 0;
};

// The SHA-256 of the file at path; nothing, with a message in error, when it cannot be read.
std::optional<LogDigest> DigestFile(const std::string& path, std::string& error);

struct ImportResult {
  bool ok = false;
  bool alreadyArchived = false;  // the same bytes were imported before: nothing added
  std::string error;             // when !ok: why nothing was added
  ArchiveCounts counts;
};

// Decodes the log at path and adds it to the archive in one transaction: all of it or,
// when anything fails, none of it. station may be empty; mode, when given, overrides the one
// the log's name gives. inner sees the pass as usual.
ImportResult ImportLog(Archive& archive, const std::string& path, const std::string& station,
                       std::optional<KissMode> mode = std::nullopt, Display* inner = nullptr);

// A live session in the archive: its logs row at once, then frames in short transactions.
class LiveArchive {
 public:
  LiveArchive(Archive& archive, std::string recordingPath, std::string station)
      : archive_(archive), writer_(archive.Db()), path_(std::move(recordingPath)), station_(std::move(station)) {}
  // Adds the session's logs row (its recording's path; no size or SHA-256: it keeps growing).
  bool Begin(std::string& error);
  LogWriter& Writer() { return writer_; }
  // Writes what is pending in one transaction when at least maxDelay has passed since the
  // last write, or always when force; false (with the message in error) when it failed.
  bool Flush(bool force, std::string& error);

 private:
  Archive& archive_;
  LogWriter writer_;
  std::string path_, station_;
  std::int64_t lastFlushMs_ = 0;
};

// UTC now, for reception times.
std::optional<std::int64_t> SystemReceptionClock();

}  // namespace korvan::archive
