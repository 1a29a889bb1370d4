/*
 * Decides, before a run reads or replaces a file, whether the file looks like a received KISS log
 * (by a .kss/.kiss name or a leading FEND byte) or starts with a known non-log signature.
 * FirstBytes supplies the head bytes for LooksLikeLog and ForeignFormatOfFile, while
 * ForeignFormatOfStandardInput peeks at standard input without consuming it. All the foreign
 * checks run Matches over kSignatures in order, and the pointer they return points into that
 * static table, so it stays valid for the whole program.
 */
#include "cli/log_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "decode/kiss.h"

namespace korvan::cli {
namespace {

// The first bytes of the regular file at path (fewer when it is shorter); nothing when it is
// no regular file or cannot be read.
std::optional<std::string> FirstBytes(const std::string& path, std::size_t count) {
  struct stat info {};
  // Stat first, so that missing paths, directories and devices give nothing without being opened.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // O_NONBLOCK: a file that became a pipe since the stat must not hold the run up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes(count, '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked, so this loops; end of file (0) or an error (-1) stops
  // it and keeps what was read so far.
  while (got < count) {
    const ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // For example, a 3-byte file asked for 16 bytes gives a 3-byte string, and an empty file gives
  // an empty string rather than nothing.
  bytes.resize(got);
  return bytes;
}

// A format is told by the bytes at the start; '?' in a magic stands for any byte.
struct Signature {
  std::string_view magic;
  ForeignFormat format;
};

// The first matching entry wins. Magics that hold a NUL are given an explicit length, because a
// plain literal would end the view at that NUL.
const Signature kSignatures[] = {
    {"\x1F\x8B\x08", {ForeignFormat::Kind::Compressed, "gzip data", "zcat", ".gz"}},
    {std::string_view("\xFD"
                      "7zXZ\0",
                      6),
     {ForeignFormat::Kind::Compressed, "xz data", "xzcat", ".xz"}},
    {"BZh", {ForeignFormat::Kind::Compressed, "bzip2 data", "bzcat", ".bz2"}},
    {"\x28\xB5\x2F\xFD", {ForeignFormat::Kind::Compressed, "zstd data", "zstdcat", ".zst"}},
    {"PK\x03\x04", {ForeignFormat::Kind::Compressed, "zip data", "unzip -p", ".zip"}},
    // What our own generator writes with --wav, and any other recording of the air.
    {"RIFF????WAVE", {ForeignFormat::Kind::Audio, "RIFF/WAVE audio", "", ""}},
    {std::string_view("SQLite format 3\0", 16), {ForeignFormat::Kind::Archive, "an SQLite file (an archive?)", "", ""}},
};

bool Matches(std::string_view bytes, std::string_view magic) {
  // A head shorter than the magic never matches, so 8 bytes cannot match the 12-byte RIFF pattern.
  if (bytes.size() < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (magic[i] != '?' && magic[i] != bytes[i]) return false;
  }
  return true;
}

}  // namespace

std::string LooksLikeLogName(const std::string& path) {
  // Only the last suffix counts, so "x.kiss.gz" gives ".gz" and is not named as a log.
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".kss" || extension == ".kiss" ? "its name ends in " + extension : std::string();
}

std::string LooksLikeLog(const std::string& path) {
  struct stat info {};
  // The regular-file check comes before the name test, so a directory called "a.kiss" is not
  // reported.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (std::string named = LooksLikeLogName(path); !named.empty()) return named;
  const std::optional<std::string> first = FirstBytes(path, 1);
  // An empty file has no first byte and is not a log.
  const bool fend = first && !first->empty() && static_cast<std::uint8_t>((*first)[0]) == kiss::FEND;
  return fend ? "it starts with a KISS frame end byte" : std::string();
}

std::optional<std::string> RefuseToReplaceLog(std::string_view role, const std::string& path) {
  const std::string why = LooksLikeLog(path);
  // nullopt means the output may be written.
  if (why.empty()) return std::nullopt;
  return "the " + std::string(role) + " would replace '" + path + "', which looks like a received log (" + why +
         "); nothing was written: check the order of the arguments, or give --force to replace it";
}

const ForeignFormat* ForeignFormatOf(std::span<const std::uint8_t> head) {
  const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
  for (const Signature& signature : kSignatures) {
    if (Matches(bytes, signature.magic)) return &signature.format;
  }
  return nullptr;
}

const ForeignFormat* ForeignFormatOfFile(const std::string& path) {
  const std::optional<std::string> head = FirstBytes(path, kForeignHeadBytes);
  // Unreadable or non-regular files give nullptr, as do KISS logs, which match no signature.
  if (!head) return nullptr;
  return ForeignFormatOf({reinterpret_cast<const std::uint8_t*>(head->data()), head->size()});
}

const ForeignFormat* ForeignFormatOfStandardInput() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) return nullptr;
  std::array<char, kForeignHeadBytes> head{};
  ssize_t got = -1;
  if (S_ISREG(info.st_mode)) {
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    // pread at the current offset leaves the offset unmoved, so the decoder still starts where it
    // would have.
    if (at >= 0) got = ::pread(STDIN_FILENO, head.data(), head.size(), at);
  } else if (S_ISFIFO(info.st_mode)) {
    // tee() copies what the pipe holds into another pipe and leaves it in the first.
    int copy[2];
    if (::pipe2(copy, O_CLOEXEC) != 0) return nullptr;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    // Waits without limit for the first data; a signal or a hangup without data leaves got at -1.
    if (::poll(&ready, 1, -1) == 1 && (ready.revents & POLLIN) != 0) {
      // tee duplicates up to 16 bytes into the copy pipe and leaves them in standard input.
      const ssize_t teed = ::tee(STDIN_FILENO, copy[1], head.size(), SPLICE_F_NONBLOCK);
      if (teed > 0) got = ::read(copy[0], head.data(), static_cast<std::size_t>(teed));
    }
    ::close(copy[0]);
    ::close(copy[1]);
  }
  // Terminals, sockets, failed calls and empty input all end here with no format.
  if (got <= 0) return nullptr;
  return ForeignFormatOf({reinterpret_cast<const std::uint8_t*>(head.data()), static_cast<std::size_t>(got)});
}

}  // namespace korvan::cli
