#pragma once
// Getting passes into the archive: a whole log in one unit of work, or a live session on a
// writer thread of its own. The decode pass does not know the archive: it shows its frames
// to an ArchiveDisplay, which hands them on to the archive and every call to the real display.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/log_writer.h"
#include "archive/store.h"
#include "decode/channels.h"
#include "decode/display.h"
#include "decode/frame_store.h"
#include "decode/kiss_reader.h"

namespace korvan::archive {

// Where an ArchiveDisplay puts the satellite's frames.
class ArchiveFeed {
 public:
  virtual ~ArchiveFeed() = default;
  virtual void Clock(std::string_view clockText, std::optional<Instant> reception) = 0;
  // cut: the record was cut off by the end of the input (see TelemetryFrame::cut).
  virtual void Telemetry(int number, const RawReadings& raw, std::optional<Instant> reception, bool cut) = 0;
  virtual void Bulletin(std::string_view text, std::optional<Instant> reception) = 0;
  // True when the feed cannot go on (an import stops its pass then).
  virtual bool Failed() const { return false; }
};

class ArchiveDisplay : public Display {
 public:
  using ReceptionClock = std::function<std::optional<Instant>()>;
  // receptionClock: the reception time of a frame without a receiver's timestamp (live: now).
  ArchiveDisplay(Display& inner, const FrameStore& frames, ArchiveFeed& feed, ReceptionClock receptionClock = {})
      : inner_(inner), frames_(frames), feed_(feed), receptionClock_(std::move(receptionClock)) {}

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
  bool StopRequested() const override { return feed_.Failed() || inner_.StopRequested(); }

 private:
  std::optional<Instant> Now() const { return receptionClock_ ? receptionClock_() : std::nullopt; }
  Display& inner_;
  const FrameStore& frames_;
  ArchiveFeed& feed_;
  ReceptionClock receptionClock_;
};

// A feed straight into a writer, inside its owner's unit of work: whenever `batch` frames wait,
// those whose clocks are decided are written (with waitedMs, every frame that waited longer:
// see LogWriter::FlushSome). A write that fails stops the feed (Failed(), Error()).
class WriterFeed : public ArchiveFeed {
 public:
  // Frames written at a time during an import: enough to amortise the statements' setup, few
  // enough that memory stays flat.
  static constexpr std::size_t kImportBatch = 4096;
  // Frames an import decodes before its unit of work begins: the archive's write lock is held
  // for writing, not for decoding, and a log of up to this many frames is decoded whole first.
  static constexpr std::size_t kImportAhead = 1 << 16;
  explicit WriterFeed(LogWriter& writer, std::size_t batch = kImportBatch,
                      std::optional<std::int64_t> waitedMs = std::nullopt)
      : writer_(writer), batch_(batch), waitedMs_(waitedMs) {}
  // begin: called once, before the first write, after `ahead` frames (or at Start()); it opens
  // the owner's unit of work and returns false when nothing is to be written (the feed stops).
  void BeginLater(std::function<bool()> begin, std::size_t ahead) {
    begin_ = std::move(begin);
    ahead_ = ahead;
  }
  // Calls begin now unless it was called; false when the feed stopped or failed.
  bool Start();
  void Clock(std::string_view clockText, std::optional<Instant> reception) override;
  void Telemetry(int number, const RawReadings& raw, std::optional<Instant> reception, bool cut) override;
  void Bulletin(std::string_view text, std::optional<Instant> reception) override;
  bool Failed() const override { return !error_.empty() || stopped_; }
  const std::string& Error() const { return error_; }

 private:
  void WriteIfDue();
  LogWriter& writer_;
  std::size_t batch_;
  std::optional<std::int64_t> waitedMs_;
  std::function<bool()> begin_;
  std::size_t ahead_ = 0;
  bool stopped_ = false;
  std::string error_;
};

// A log file's size and SHA-256 (hex), and those of its first bytes at the sizes asked for.
struct FileDigest {
  std::string sha256;
  std::int64_t size = 0;
  std::vector<std::pair<std::int64_t, std::string>> prefixes;  // (size, SHA-256) of each size asked that it reaches
};

// Hashes the file at path in one streaming pass; nothing, with a message in error, when it
// cannot be read.
std::optional<FileDigest> DigestFile(const std::string& path, std::string& error,
                                     const std::vector<std::int64_t>& prefixSizes = {});

struct ImportResult {
  bool ok = false;
  bool alreadyArchived = false;  // the same bytes were imported before: nothing added
  bool grown = false;            // a longer copy of an archived log: only what follows was added
  std::string error;             // when !ok: why nothing was added
  // When !ok: the connection was lost during the commit and the archive never said whether it
  // happened, so the log may be archived after all (importing it again adds it or finds it).
  bool commitUnknown = false;
  ArchiveCounts counts;
};

// Decodes the log at path and adds it to the archive in one unit of work: all of it or,
// when anything fails, none of it. station may be empty; mode, when given, overrides the one
// the log's name gives. inner sees the pass as usual. keptAs, when given, is the name the
// archive keeps for the log instead of path (a copy of standard input has no name of its own).
ImportResult ImportLog(Store& store, const std::string& path, const std::string& station,
                       std::optional<KissMode> mode = std::nullopt, Display* inner = nullptr,
                       const std::string& keptAs = {});

// A live session in the archive, written on a thread of its own so that an archive that is
// busy (another importer) or full never holds up reception, the recording or the frame lines.
// Frames wait in memory while writing fails, up to a bound, and are written when it works again;
// the writer's state changes only with a commit that succeeded.
class LiveArchive : public ArchiveFeed {
 public:
  struct Limits {
    std::int64_t writeEveryMs = 500;  // frames reach the archive about this soon
    std::int64_t clockWaitMs = 1000;  // longest wait of a frame for the clocks around it to be known
    // ... of a frame with no clock before it, which until then could match nothing.
    std::int64_t headlessWaitMs = 3 * 60000;
    std::size_t maxWaiting = 200000;  // frames held while the archive takes none
  };
  // How a live session opens its archive: short waits for another writer's lock and a short
  // connection deadline, since the writer's thread tries again later.
  // A commit whose answer was lost is settled at the next tries.
  static constexpr OpenOptions kStoreOptions{
      .mode = OpenMode::Write, .busyTimeoutMs = 250, .connectTimeoutMs = 2000, .commitAnswerMs = 2000};

  LiveArchive(std::unique_ptr<Store> store, std::string recordingPath, std::string station);
  LiveArchive(std::unique_ptr<Store> store, std::string recordingPath, std::string station, Limits limits);
  // A session whose archive could not be reached at its start (ArchiveUnreachable, said in
  // why): the writer's thread opens it at each try, and frames wait meanwhile as for a server
  // lost mid-session.
  LiveArchive(std::string location, const OpenOptions& options, const std::string& why, std::string recordingPath,
              std::string station, Limits limits);
  ~LiveArchive() override;
  LiveArchive(const LiveArchive&) = delete;
  LiveArchive& operator=(const LiveArchive&) = delete;

  // Starts the writer thread. The session's logs row (its recording's path; no size or
  // SHA-256 while it grows) is written with its first frames.
  void Begin();

  void Clock(std::string_view clockText, std::optional<Instant> reception) override;
  void Telemetry(int number, const RawReadings& raw, std::optional<Instant> reception, bool cut) override;
  void Bulletin(std::string_view text, std::optional<Instant> reception) override;

  // What the session should tell since it last asked: a failure, its end, frames given up.
  std::string TakeNews();
  // Ends the session: writes what waits, trying until giveUp() says stop. False, with what is
  // not archived in error, when frames remain. recordingComplete: the recording holds exactly
  // this session's stream, so its digest is kept and a later import of it adds nothing.
  bool Finish(const std::function<bool()>& giveUp, bool recordingComplete, std::string& error);

  // Frames that never reached the archive (past the bound), and whether writing fails now.
  std::int64_t Dropped() const;

 private:
  struct Entry {
    FrameKind kind;
    int number;
    std::string bytes;
    std::optional<Instant> reception;
    bool cut;
  };
  void Push(Entry entry);
  void Run();
  bool WriteOnce(bool all);
  // Opens the archive if it is not open yet; false, told, when it cannot be.
  bool Open();
  // Finds out how the unit of work whose commit was not answered ended and goes on from there:
  // committed, or to be written again. False, told, while the archive cannot say.
  bool SettleLostCommit();
  // Writing failed with this: said when it begins, then every minute how far behind it is.
  // A final failure (the archive refuses this user the right to write) is said once, and
  // nothing is tried again.
  void Failing(const std::string& what, bool final = false);
  // A write (of this many frames) worked: said when it follows failures.
  void Recovered(std::size_t written);

  std::string location_;
  OpenOptions options_;
  std::unique_ptr<Store> store_;
  std::optional<LogWriter> writer_;  // once the store is open
  std::string path_, station_;
  Limits limits_;
  std::int64_t log_ = 0;
  // The writer as a commit whose answer was lost left it, and how many frames it wrote.
  std::optional<LogWriter::State> lostCommit_;
  std::size_t lostFrames_ = 0;
  bool refused_ = false;  // a final failure: the session archives nothing more

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;
  bool stop_ = false;
  bool failing_ = false;
  std::int64_t failingSinceMs_ = 0;  // steady clock, when writing began to fail
  std::int64_t behindToldMs_ = 0;    // ... when the session was last told how far behind it is
  std::size_t inWriter_ = 0;         // frames the writer holds, as of its latest attempt
  std::int64_t dropped_ = 0;
  bool droppedTold_ = false;
  std::string news_;
  std::thread thread_;
};

// UTC now, for the reception time of live frames.
inline std::optional<Instant> SystemReceptionClock() { return NowUtc(); }

}  // namespace korvan::archive
