#include "archive/import.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "decode/decode_pass.h"
#include "decode/file_io.h"
#include "decode/satellite_time.h"

namespace korvan::archive {

void ArchiveDisplay::AppendBulletinText(std::string_view text, Rgb colour) {
  // The pass adds one line feed after the information field: the archive keeps the field.
  std::string_view field = text;
  if (field.ends_with('\n')) field.remove_suffix(1);
  writer_.AddBulletin(field, Now());
  WriteIfDue();
  inner_.AppendBulletinText(text, colour);
}

void ArchiveDisplay::ClockTextReceived(std::string_view clockText) {
  writer_.AddClock(clockText, Now());
  WriteIfDue();
  inner_.ClockTextReceived(clockText);
}

void ArchiveDisplay::WriteIfDue() {
  if (writeEvery_ == 0 || writer_.Pending() < writeEvery_ || !error_.empty()) return;
  try {
    writer_.FlushSome();
  } catch (const ArchiveError& e) {
    error_ = e.what();
  }
}

void ArchiveDisplay::TelemetryStored(int n) {
  // A receiver's timestamp frame before the frame says when it came; the clock only stands in.
  const TelemetryFrame& record = frames_(n);
  const std::optional<std::int64_t> reception =
      record.receptionTime != kUnknownReceptionTime ? std::optional(record.receptionTime / 1000) : Now();
  writer_.AddTelemetry(n, record.raw, reception);
  WriteIfDue();
  inner_.TelemetryStored(n);
}

std::optional<LogDigest> DigestFile(const std::string& path, std::string& error) {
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
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  LogDigest digest;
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
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
    digest.size += got;
  }
  ::close(fd);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), hash, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    digest.sha256 += kHex[hash[i] >> 4];
    digest.sha256 += kHex[hash[i] & 15];
  }
  return digest;
}

namespace {

// Frames written at a time during an import: enough to amortise the statements' setup, few
// enough that memory stays flat.
constexpr std::size_t kImportBatch = 4096;

std::int64_t AddLogRow(Database& db, const std::string& path, std::optional<std::int64_t> size,
                       const std::optional<std::string>& sha256, const std::string& station, bool live) {
  Statement insert(db,
                   "INSERT INTO logs (path, size, sha256, imported_at, station, live) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.BindText(1, path).BindOptional(2, size).BindOptionalText(3, sha256).BindText(4, IsoTime(NowUtc()));
  if (station.empty()) {
    insert.BindNull(5);
  } else {
    insert.BindText(5, station);
  }
  insert.Bind(6, std::int64_t{live ? 1 : 0}).Run();
  return db.LastInsertId();
}

}  // namespace

ImportResult ImportLog(Archive& archive, const std::string& path, const std::string& station,
                       std::optional<KissMode> mode, Display* inner) {
  ImportResult result;
  const std::optional<LogDigest> digest = DigestFile(path, result.error);
  if (!digest) return result;
  try {
    if (archive.FindLog(digest->sha256)) {
      result.ok = result.alreadyArchived = true;
      return result;
    }
    // One transaction around the whole pass, written as it goes: the log is archived whole
    // or not at all, and only a few thousand frames wait in memory at any time.
    Transaction transaction(archive.Db());
    // Another importer may have brought the same log meanwhile.
    if (archive.FindLog(digest->sha256)) {
      result.ok = result.alreadyArchived = true;
      return result;
    }
    LogWriter writer(archive.Db());
    writer.SetLog(AddLogRow(archive.Db(), path, digest->size, digest->sha256, station, false));
    // The transaction keeps every other writer out until the commit.
    if (archive.Db().QueryInt("SELECT NOT EXISTS (SELECT 1 FROM time_frames)") == 1) writer.NothingToMatch();
    DecoderState state;
    QuietDisplay quiet;
    ArchiveDisplay display(inner != nullptr ? *inner : quiet, state.Frames, writer);
    display.WriteEvery(kImportBatch);
    const PassResult pass = DecodeLogFile(state, display, nullptr, path, LogKinds::RegularFilesOnly, mode);
    if (!pass.logOpened || !pass.logError.empty()) {
      result.error = pass.logError;
      return result;
    }
    if (!display.Error().empty()) {
      result.error = display.Error();
      return result;
    }
    if (pass.stopped) {
      result.error = "import of '" + path + "' stopped before the end of the log";
      return result;
    }
    writer.Flush();
    transaction.Commit();
    result.counts = writer.Counts();
    result.ok = true;
    archive.FinishBulkLoad();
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

// Written at least this often while frames arrive: the archive is at most about a second behind.
constexpr std::int64_t kLiveFlushMs = 500;

}  // namespace

bool LiveArchive::Begin(std::string& error) {
  lastFlushMs_ = SteadyMs();
  try {
    Transaction transaction(archive_.Db());
    writer_.SetLog(AddLogRow(archive_.Db(), path_, std::nullopt, std::nullopt, station_, true));
    transaction.Commit();
    return true;
  } catch (const ArchiveError& e) {
    error = e.what();
    return false;
  }
}

bool LiveArchive::Flush(bool force, std::string& error) {
  const std::int64_t now = SteadyMs();
  if (!writer_.HasPending() || (!force && now - lastFlushMs_ < kLiveFlushMs)) return true;
  lastFlushMs_ = now;
  try {
    Transaction transaction(archive_.Db());
    writer_.Flush();
    transaction.Commit();
    return true;
  } catch (const ArchiveError& e) {
    error = e.what();
    return false;
  }
}

std::optional<std::int64_t> SystemReceptionClock() { return NowUtc(); }

}  // namespace korvan::archive
