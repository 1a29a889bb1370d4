#include "archive/import.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "archive/hex.h"
#include "decode/decode_pass.h"
#include "decode/file_io.h"

namespace korvan::archive {

void ArchiveDisplay::AppendBulletinText(std::string_view text, Rgb colour) {
  // The pass adds one line feed after the information field: the archive keeps the field.
  std::string_view field = text;
  if (field.ends_with('\n')) field.remove_suffix(1);
  feed_.Bulletin(field, Now());
  inner_.AppendBulletinText(text, colour);
}

void ArchiveDisplay::ClockTextReceived(std::string_view clockText) {
  feed_.Clock(clockText, Now());
  inner_.ClockTextReceived(clockText);
}

void ArchiveDisplay::TelemetryStored(int n) {
  // A receiver's timestamp frame before the frame says when it came; the clock only stands in.
  const TelemetryFrame& record = frames_(n);
  const std::optional<Instant> reception =
      record.receptionTime != kUnknownReceptionTime ? std::optional(record.receptionTime / 1000) : Now();
  feed_.Telemetry(n, record.raw, reception, record.cut);
  inner_.TelemetryStored(n);
}

namespace {

std::string Finished(EVP_MD_CTX* context) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, hash, &length);
  std::string text;
  AppendHex(text, std::string_view(reinterpret_cast<const char*>(hash), length));
  return text;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::optional<FileDigest> DigestFile(const std::string& path, std::string& error,
                                     const std::vector<std::int64_t>& prefixSizes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = DescribeFileError("Cannot open log file", path, errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Only a file that was written is a log: a pipe or device may never end.
    error = ::fstat(fd, &info) != 0 ? DescribeFileError("Cannot open log file", path, errno)
            : S_ISDIR(info.st_mode) ? DescribeFileError("Cannot open log file", path, EISDIR)
                                    : "Cannot open log file '" + path + "': not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::int64_t> sizes = prefixSizes;
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  auto nextSize = std::upper_bound(sizes.begin(), sizes.end(), std::int64_t{0});

  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  FileDigest digest;
  std::vector<unsigned char> block(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = DescribeFileError("Error reading log file", path, errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    // Each asked size that falls in this block: the digest of the bytes up to it.
    std::size_t done = 0;
    while (nextSize != sizes.end() && *nextSize <= digest.size + got) {
      const auto upTo = static_cast<std::size_t>(*nextSize - digest.size);
      EVP_DigestUpdate(context.get(), block.data() + done, upTo - done);
      done = upTo;
      DigestContext copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
      EVP_MD_CTX_copy_ex(copy.get(), context.get());
      digest.prefixes.emplace_back(*nextSize, Finished(copy.get()));
      ++nextSize;
    }
    EVP_DigestUpdate(context.get(), block.data() + done, static_cast<std::size_t>(got) - done);
    digest.size += got;
  }
  ::close(fd);
  digest.sha256 = Finished(context.get());
  return digest;
}

void WriterFeed::Clock(std::string_view clockText, std::optional<Instant> reception) {
  writer_.AddClock(clockText, reception);
  WriteIfDue();
}

void WriterFeed::Telemetry(int number, const RawReadings& raw, std::optional<Instant> reception, bool cut) {
  if (cut) {
    writer_.AddCutTelemetry();
  } else {
    writer_.AddTelemetry(number, raw, reception);
  }
  WriteIfDue();
}

void WriterFeed::Bulletin(std::string_view text, std::optional<Instant> reception) {
  writer_.AddBulletin(text, reception);
  WriteIfDue();
}

bool WriterFeed::Start() {
  if (Failed()) return false;
  if (!begin_) return true;
  try {
    stopped_ = !std::exchange(begin_, nullptr)();
  } catch (const ArchiveError& e) {
    error_ = e.what();
  }
  return !Failed();
}

void WriterFeed::WriteIfDue() {
  if (writer_.Pending() < (begin_ ? ahead_ : batch_) || Failed()) return;
  if (!Start()) return;
  try {
    writer_.FlushSome(waitedMs_, waitedMs_.value_or(0));
  } catch (const ArchiveError& e) {
    error_ = e.what();
  }
}

namespace {

// The longest archived log this file begins with, if any: decided under the writers' lock, so
// that a beginning of it archived by another importer meanwhile is seen. prefixes: the file's
// digests at sizes hashed so far; a size archived since is hashed now (and kept there).
std::optional<LogDigest> LongestBeginning(Store& store, const std::string& path, std::int64_t size,
                                          std::vector<std::pair<std::int64_t, std::string>>& prefixes) {
  const std::vector<LogDigest> shorter = store.LogSizesBelow(size);
  std::vector<std::int64_t> unhashed;
  for (const LogDigest& d : shorter) {
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return p.first == d.size; })) {
      unhashed.push_back(d.size);
    }
  }
  if (!unhashed.empty()) {
    std::string error;
    const std::optional<FileDigest> more = DigestFile(path, error, unhashed);
    if (!more) throw ArchiveError(error);
    prefixes.insert(prefixes.end(), more->prefixes.begin(), more->prefixes.end());
  }
  std::optional<LogDigest> grownFrom;
  for (const LogDigest& d : shorter) {
    const bool same = std::any_of(prefixes.begin(), prefixes.end(),
                                  [&](const auto& p) { return p.first == d.size && p.second == d.sha256; });
    if (same && (!grownFrom || d.size > grownFrom->size)) grownFrom = d;
  }
  return grownFrom;
}

}  // namespace

ImportResult ImportLog(Store& store, const std::string& path, const std::string& station, std::optional<KissMode> mode,
                       Display* inner, const std::string& keptAs) {
  ImportResult result;
  try {
    // The archived sizes below this file's: a grown copy of one of those logs begins with it.
    struct stat info {};
    std::vector<LogDigest> shorter;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) shorter = store.LogSizesBelow(info.st_size);
    std::vector<std::int64_t> sizes;
    for (const LogDigest& d : shorter) sizes.push_back(d.size);
    const std::optional<FileDigest> digest = DigestFile(path, result.error, sizes);
    if (!digest) return result;
    if (store.FindLog(digest->sha256)) {
      result.ok = result.alreadyArchived = true;
      return result;
    }
    std::vector<std::pair<std::int64_t, std::string>> prefixes = digest->prefixes;

    // One unit of work around the whole pass, written as it goes: the log is archived whole
    // or not at all, and only a few thousand frames wait in memory at any time. It begins
    // once the first frames are decoded (WriterFeed::kImportAhead), so that other importers
    // write meanwhile.
    std::optional<WriteTransaction> transaction;
    LogWriter writer(store);
    const auto begin = [&] {
      transaction.emplace(store);
      // Another importer may have brought the same log meanwhile, or a beginning of it.
      if (store.FindLog(digest->sha256)) {
        result.alreadyArchived = true;
        return false;
      }
      const std::optional<LogDigest> grownFrom = LongestBeginning(store, path, digest->size, prefixes);
      if (grownFrom) {
        // The same reception, longer: its frames so far are that log's already, so only what
        // follows is written, and no frame gets this reception twice as a source.
        writer.SetLog(grownFrom->log, store.Progress(grownFrom->log));
        store.GrowLog(grownFrom->log, digest->size, digest->sha256);
        result.grown = true;
      } else {
        writer.SetLog(
            store.AddLog({keptAs.empty() ? path : keptAs, digest->size, digest->sha256, station, false, std::nullopt}));
      }
      // The unit of work keeps every other writer out until the commit.
      if (store.HoldsNoFrames()) writer.NothingToMatch();
      return true;
    };
    DecoderState state;
    QuietDisplay quiet;
    WriterFeed feed(writer);
    feed.BeginLater(begin, WriterFeed::kImportAhead);
    ArchiveDisplay display(inner != nullptr ? *inner : quiet, state.Frames, feed);
    const PassResult pass = DecodeLogFile(state, display, nullptr, path, LogKinds::RegularFilesOnly, mode);
    if (!pass.logOpened || !pass.logError.empty()) {
      result.error = pass.logError;
      return result;
    }
    if (pass.stopped && !feed.Failed()) {
      result.error = "import of '" + path + "' stopped before the end of the log";
      return result;
    }
    if (!feed.Start()) {
      result.ok = result.alreadyArchived;
      if (!result.ok) result.error = feed.Error();
      return result;
    }
    writer.Flush();
    transaction->Commit();
    result.counts = writer.Counts();
    result.ok = true;
    store.FinishBulkLoad();
  } catch (const CommitUnknown& e) {
    result.commitUnknown = true;
    result.error = std::string(e.what()) + ": whether '" + path +
                   "' is archived is not known; importing it again adds it, or finds it archived";
  } catch (const ArchiveError& e) {
    result.error = e.what();
  }
  return result;
}

namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// While writing fails (a full disk, another importer's long unit of work, a server away), tried
// again after this, then twice as long each time up to kLongestRetryMs: a host that drops
// packets costs a connection timeout per try.
constexpr std::int64_t kRetryMs = 2000;
constexpr std::int64_t kLongestRetryMs = 30000;
// While it fails, the session is told this often how far behind the archive is.
constexpr std::int64_t kBehindEveryMs = 60000;

}  // namespace

LiveArchive::LiveArchive(std::unique_ptr<Store> store, std::string recordingPath, std::string station)
    : LiveArchive(std::move(store), std::move(recordingPath), std::move(station), Limits{}) {}

LiveArchive::LiveArchive(std::unique_ptr<Store> store, std::string recordingPath, std::string station, Limits limits)
    : location_(store->Location()),
      store_(std::move(store)),
      path_(std::move(recordingPath)),
      station_(std::move(station)),
      limits_(limits) {
  writer_.emplace(*store_);
}

LiveArchive::LiveArchive(std::string location, const OpenOptions& options, const std::string& why,
                         std::string recordingPath, std::string station, Limits limits)
    : location_(std::move(location)),
      options_(options),
      path_(std::move(recordingPath)),
      station_(std::move(station)),
      limits_(limits) {
  failing_ = true;
  failingSinceMs_ = behindToldMs_ = SteadyMs();
  news_ = why + "; the session records and decodes, and its frames wait and are archived once the archive answers\n";
}

LiveArchive::~LiveArchive() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LiveArchive::Begin() {
  thread_ = std::thread([this] { Run(); });
}

void LiveArchive::Push(Entry entry) {
  std::lock_guard lock(mutex_);
  if (queue_.size() + inWriter_ >= limits_.maxWaiting) {
    ++dropped_;
    if (!droppedTold_) {
      droppedTold_ = true;
      news_ += "the archive has taken no frames for a long time and " + std::to_string(limits_.maxWaiting) +
               " wait: from here on frames are NOT archived until it takes them again (the recording keeps them)\n";
    }
    return;
  }
  queue_.push_back(std::move(entry));
}

void LiveArchive::Clock(std::string_view clockText, std::optional<Instant> reception) {
  Push({FrameKind::Time, 0, std::string(clockText), reception, false});
}

void LiveArchive::Telemetry(int number, const RawReadings& raw, std::optional<Instant> reception, bool cut) {
  Push({FrameKind::Telemetry, number, std::string(reinterpret_cast<const char*>(raw.data()), raw.size()), reception,
        cut});
}

void LiveArchive::Bulletin(std::string_view text, std::optional<Instant> reception) {
  Push({FrameKind::Bulletin, 0, std::string(text), reception, false});
}

std::string LiveArchive::TakeNews() {
  std::lock_guard lock(mutex_);
  std::string news;
  news.swap(news_);
  return news;
}

std::int64_t LiveArchive::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LiveArchive::Failing(const std::string& what, bool final) {
  std::lock_guard lock(mutex_);
  if (writer_) inWriter_ = writer_->Pending();
  const std::int64_t now = SteadyMs();
  if (final) {
    refused_ = failing_ = true;
    news_ += what + "; this session's frames are not archived (the recording has them)\n";
    return;
  }
  if (!failing_) {
    news_ += what + "; frames wait and are archived when it works again\n";
    failing_ = true;
    failingSinceMs_ = behindToldMs_ = now;
  } else if (now - behindToldMs_ >= kBehindEveryMs) {
    behindToldMs_ = now;
    news_ += "the archive is " + std::to_string((now - failingSinceMs_ + 500) / 1000) +
             " s behind: " + std::to_string(queue_.size() + inWriter_) + " frames wait (the recording has them)\n";
  }
}

bool LiveArchive::Open() {
  if (store_) return true;
  try {
    store_ = OpenArchive(location_, options_);
  } catch (const ArchiveError& e) {
    Failing(e.what(), e.Final());
    return false;
  }
  writer_.emplace(*store_);
  return true;
}

bool LiveArchive::SettleLostCommit() {
  bool happened = false;
  try {
    happened = store_->LostCommitHappened();
  } catch (const ArchiveError& e) {
    Failing(e.what());
    return false;
  }
  if (happened) {
    writer_->Restore(*std::exchange(lostCommit_, std::nullopt));
    log_ = writer_->Log();
  } else {
    lostCommit_.reset();
  }
  std::lock_guard lock(mutex_);
  inWriter_ = writer_->Pending();
  news_ += "the archive says the commit it did not answer " +
           std::string(happened ? "happened: its " + std::to_string(lostFrames_) + " frames are archived, once"
                                : "did not happen: its " + std::to_string(lostFrames_) + " frames are written again") +
           "\n";
  return true;
}

// Moves what arrived into the writer and writes what is ready in one unit of work. On
// failure everything is as before the attempt: the frames wait for the next one. A commit
// whose answer was lost is settled first: the frames it wrote are then either known archived
// or written again, never twice.
bool LiveArchive::WriteOnce(bool all) {
  if (refused_) return false;
  if (!Open() || (lostCommit_ && !SettleLostCommit())) return false;
  LogWriter& writer = *writer_;
  std::vector<Entry> arrived;
  {
    std::lock_guard lock(mutex_);
    arrived.swap(queue_);
  }
  for (Entry& e : arrived) {
    if (e.kind == FrameKind::Time) {
      writer.AddClock(e.bytes, e.reception);
    } else if (e.kind == FrameKind::Bulletin) {
      writer.AddBulletin(e.bytes, e.reception);
    } else if (e.cut) {
      writer.AddCutTelemetry();
    } else {
      RawReadings raw{};
      std::copy_n(e.bytes.begin(), std::min(e.bytes.size(), raw.size()), raw.begin());
      writer.AddTelemetry(e.number, raw, e.reception);
    }
  }
  const std::size_t waiting = writer.Pending();
  if (waiting == 0 && !all) {
    Recovered(0);
    return true;
  }
  LogWriter::State saved = writer.Save();
  try {
    WriteTransaction transaction(*store_);
    // The session's logs row comes with its first frames: an importer holding the archive
    // when the session starts delays it, and nothing else.
    if (log_ == 0) writer.SetLog(store_->AddLog({path_, std::nullopt, std::nullopt, station_, true, std::nullopt}));
    if (all) {
      writer.Flush();
    } else {
      writer.FlushSome(limits_.clockWaitMs, limits_.headlessWaitMs);
    }
    transaction.Commit();
    log_ = writer.Log();
  } catch (const CommitUnknown& e) {
    // Kept as it would be after that commit, until the archive says whether it happened.
    lostFrames_ = waiting - writer.Pending();
    lostCommit_ = writer.Save();
    writer.Restore(std::move(saved));
    store_->Rollback();
    Failing(std::string(e.what()) + ": its " + std::to_string(lostFrames_) +
            " frames are either found archived or written again once it answers");
    return false;
  } catch (const ArchiveError& e) {
    writer.Restore(std::move(saved));
    store_->Rollback();
    Failing(e.what(), e.Final());
    return false;
  }
  Recovered(waiting - writer.Pending());
  return true;
}

void LiveArchive::Recovered(std::size_t written) {
  std::lock_guard lock(mutex_);
  inWriter_ = writer_->Pending();
  if (failing_) {
    // How far behind the archive fell: the frames that waited, and for how long.
    news_ += "the archive takes frames again after " + std::to_string((SteadyMs() - failingSinceMs_ + 500) / 1000) +
             " s: the " + std::to_string(written) + " frames that waited are archived\n";
    failing_ = false;
  }
  if (queue_.size() + inWriter_ < limits_.maxWaiting / 2) droppedTold_ = false;
}

void LiveArchive::Run() {
  std::int64_t last = SteadyMs();
  std::int64_t retryMs = kRetryMs;
  bool ok = false;
  {
    std::lock_guard lock(mutex_);
    ok = !failing_;  // an archive away at the start is tried as a failed write is
  }
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
      if (stop_) return;
    }
    const std::int64_t now = SteadyMs();
    if (now - last < (ok ? limits_.writeEveryMs : retryMs)) continue;
    const bool wasOk = ok;
    ok = WriteOnce(false);
    if (refused_) return;
    last = SteadyMs();  // after the attempt: a slow failure is not retried at once
    retryMs = ok || wasOk ? kRetryMs : std::min(retryMs * 2, kLongestRetryMs);
  }
}

bool LiveArchive::Finish(const std::function<bool()>& giveUp, bool recordingComplete, std::string& error) {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  bool written = WriteOnce(true);
  while (!written && !refused_ && !giveUp()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    written = WriteOnce(true);
  }
  const std::int64_t dropped = Dropped();
  if (!written || dropped > 0) {
    std::size_t waiting = writer_ ? writer_->Pending() : 0;
    {
      std::lock_guard lock(mutex_);
      waiting += queue_.size();
    }
    error = std::to_string(waiting + static_cast<std::size_t>(dropped)) +
            " frames of this session are NOT in the archive '" + location_ + "'";
    if (lostCommit_) {
      error += " (" + std::to_string(lostFrames_) +
               " of them went in a commit it did not answer and may be there after all)";
    }
    error += "; the recording '" + path_ + "' has them: import it once the archive takes frames again";
    return false;
  }
  if (recordingComplete && log_ != 0) {
    // The recording is this session's stream: a later import of it (or of a longer copy)
    // is then known by its beginning and adds nothing twice.
    std::string ignored;
    if (const std::optional<FileDigest> digest = DigestFile(path_, ignored)) {
      try {
        WriteTransaction transaction(*store_);
        store_->GrowLog(log_, digest->size, digest->sha256);
        transaction.Commit();
      } catch (const ArchiveError&) {
        // Only the digest is missing: the frames are archived.
      }
    }
  }
  return true;
}

}  // namespace korvan::archive
