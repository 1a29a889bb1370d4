#pragma once
// The archive in one SQLite file (schema in docs/ARCHIVE.md).

#include <memory>
#include <string>

#include "archive/sqlite/sqlite_db.h"
#include "archive/store.h"

namespace korvan::archive {

class SqliteStore final : public Store {
 public:
  // Throws ArchiveError with a message for the user: a directory, a symbolic link, a file
  // that is not ours or not SQLite, a newer schema, a corrupt or unwritable archive. A file
  // this call created is removed again when opening fails.
  //
  // BulkLoad: a file this call creates starts in rollback-journal mode, so the first import
  // writes its pages once (WAL writes every page twice); FinishBulkLoad, or the destructor,
  // turns WAL on. Read: see OpenForReading in sqlite_store.cpp.
  SqliteStore(const std::string& path, const OpenOptions& options);
  ~SqliteStore() override;

  void Begin() override;
  void Commit() override;
  void Rollback() noexcept override;

  std::optional<std::int64_t> FindLog(std::string_view sha256) override;
  std::vector<LogDigest> LogSizesBelow(std::int64_t size) override;
  std::int64_t AddLog(const NewLog& log) override;
  void GrowLog(std::int64_t log, std::int64_t size, std::string_view sha256) override;
  LogProgress Progress(std::int64_t log) override;
  bool HoldsNoFrames() override;
  std::optional<std::int64_t> FindUndigestedLog(const NewLog& log) override;

  std::vector<Candidate> FindCandidates(std::span<const Probe> probes) override;
  std::int64_t AddFrame(const NewFrame& frame) override;
  void UpdateFrame(FrameKind kind, std::int64_t frame, const Interval& interval,
                   std::optional<Instant> reception) override;
  void AddSource(FrameKind kind, std::int64_t frame, std::int64_t log, int position,
                 std::optional<Instant> reception) override;

  void ForEachFrame(const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) override;
  std::vector<SeriesPoint> ChannelSeries(int channel, const TimeRange& range) override;
  std::vector<std::vector<SeriesPoint>> ChannelsSeries(std::span<const int> channels, const TimeRange& range) override;
  Readings ReadingsOf(const TimeRange& range) override;
  Readings ReadingsAddedAfter(std::int64_t frame, const TimeRange& range) override;
  std::optional<FrameValues> Frame(std::int64_t id) override;
  std::vector<Pass> Passes(const TimeRange& range) override;
  ArchiveSummary Summarize(const TimeRange& range) override;
  std::vector<ArchivedLog> Logs() override;
  void ForEachSource(std::int64_t log, FrameKind kind, const std::function<void(const SourcedFrame&)>& row) override;
  std::string Identity() override;

  const std::string& Location() const override { return path_; }
  void FinishBulkLoad() noexcept override;

  // For tests and tools that look at the file itself.
  Database& Db() { return db_; }

 private:
  struct Statements;
  class IsoTexts;
  void OpenForWriting(const OpenOptions& options);
  void OpenForReading(const OpenOptions& options);
  void CheckOwnership();
  void Upgrade();
  void UseWal(int busyTimeoutMs);
  // The read was made without locks (see OpenForReading): throws when the file changed meanwhile.
  void CheckUnchanged();
  Statements& Sql();

  std::string path_;
  Database db_;
  std::unique_ptr<Statements> sql_;
  std::unique_ptr<IsoTexts> iso_;
  bool bulkLoad_ = false;
  bool unlocked_ = false;  // opened immutable: read without locks
  struct FileStamp {
    std::int64_t size = -1, mtimeNs = -1;
    bool walExists = false;
    bool operator==(const FileStamp&) const = default;
  } stamp_;
};

}  // namespace korvan::archive
