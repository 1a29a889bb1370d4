/*
 * Sends each received frame to an HTTP server through a spool file, so frames survive outages and
 * restarts. Add builds a checked spool line and appends it under mutex_, then wakes the poster
 * thread. Run reads the next line past sent_, posts it with libcurl and sorts the answer into
 * posted, refused or retry-later. MarkDone records progress in the .sent mark by an atomic rename,
 * and empties the spool once all of it is sent. Start must run first: it takes the .lock, restores
 * the mark only for the same spool file, and moves untrusted lines aside before the thread starts.
 */
#include "cli/forwarder.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decode/reception_time.h"
#include "korvan_version.h"

namespace korvan::cli {
namespace {

using std::chrono::milliseconds;

// Prints the magnitude to four decimals with a hemisphere letter, so 13.405 gives "13.4050E" and
// -0.5 with 'E','W' gives "0.5000W".
std::string Degrees(double value, char positive, char negative) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f%c", std::fabs(value), value >= 0 ? positive : negative);
  return text;
}

// Two upper-case hex digits per byte, so the bytes 0x0A 0xFF give "0AFF".
std::string Hex(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    hex += two;
  }
  return hex;
}

// Keeps only letters, digits and "-._~"; every other byte becomes %XX. A space becomes "%20", so
// encoded text never contains a space or a newline, which the spool line format relies on.
void PercentEncode(std::string& out, std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    }
  }
}

// Reverses PercentEncode. It returns nothing when a '%' is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // A '%' needs two more characters after it. For "%4" at the end, i+2 equals the size and the
    // text is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Joins name=value pairs with '&' and encodes only the value; the names passed in never need
// encoding.
void AppendField(std::string& form, std::string_view name, std::string_view value) {
  if (!form.empty()) form += '&';
  form += name;
  form += '=';
  PercentEncode(form, value);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverted at
// the end.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// One spooled frame: "F2 MS URL FORM CHECK\n", the URL percent-encoded, the form as posted,
// CHECK the CRC-32 of what precedes it in 8 hex digits, so a line cut short by a full disk or a
// crash, or joined to the next, is never taken for a frame.
struct SpoolEntry {
  std::int64_t receivedMs = 0;
  std::string url, form;
};
// The tag starts with a letter, so a tagged line can never pass the all-decimal first token test
// for an Older line.
constexpr std::string_view kLineTag = "F2 ";

// The CRC covers everything before the check, tag included. Neither the URL nor the form holds a
// space, so the three spaces split the fields unambiguously.
std::string SpoolLine(const SpoolEntry& entry) {
  std::string line(kLineTag);
  line += std::to_string(entry.receivedMs);
  line += ' ';
  PercentEncode(line, entry.url);
  line += ' ';
  line += entry.form;
  char check[10];
  // The buffer holds a space, eight digits and the terminator. The check is appended only after
  // the CRC is computed over the text so far.
  std::snprintf(check, sizeof check, " %08X", Crc32(line));
  return line + check + '\n';
}

enum class LineKind {
  Whole,
  Older,    // "MS HEX" of a version that kept neither the station nor the server
  Damaged,  // cut short, joined, altered
};

// Sorts a spool line without its newline. entry is filled only for a Whole line.
LineKind ParseSpoolLine(std::string_view line, SpoolEntry& entry) {
  const auto digits = [](std::string_view text, bool hex) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [hex](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) || (hex && c >= 'A' && c <= 'F');
    });
  };
  // An Older line is "MS HEX": decimal digits, one space, then an even count of upper-case hex
  // digits, or nothing after the space. For "1700 0AFF", blank is 4 and 9 - 4 = 5 is odd, so the
  // hex part has even length.
  if (const std::size_t blank = line.find(' ');
      blank != std::string_view::npos && digits(line.substr(0, blank), false) &&
      (blank + 1 == line.size() || digits(line.substr(blank + 1), true)) && (line.size() - blank) % 2 == 1) {
    return LineKind::Older;
  }
  constexpr std::size_t kCheck = 9;  // " XXXXXXXX"
  // The shortest line that can hold a tag and a check is 12 characters. A shorter or untagged line
  // cannot be checked, so it counts as damaged.
  if (!line.starts_with(kLineTag) || line.size() < kLineTag.size() + kCheck) return LineKind::Damaged;
  const std::string_view body = line.substr(0, line.size() - kCheck);
  std::uint32_t check = 0;
  // The last eight characters must parse fully as hex and equal the CRC of everything before the
  // space that precedes them.
  const std::string_view checkText = line.substr(line.size() - 8);
  const auto [checkEnd, checkError] = std::from_chars(checkText.data(), checkText.data() + 8, check, 16);
  if (line[body.size()] != ' ' || checkError != std::errc() || checkEnd != checkText.data() + 8 ||
      check != Crc32(body)) {
    return LineKind::Damaged;
  }
  const std::string_view fields = body.substr(kLineTag.size());
  const std::size_t first = fields.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : fields.find(' ', first + 1);
  // Two spaces must separate the time, the URL and the form. The form itself may be empty.
  if (second == std::string_view::npos) return LineKind::Damaged;
  const auto [msEnd, msError] = std::from_chars(fields.data(), fields.data() + first, entry.receivedMs);
  // A URL that does not decode also marks the line damaged, just like a bad time.
  std::optional<std::string> url = PercentDecode(fields.substr(first + 1, second - first - 1));
  if (msError != std::errc() || msEnd != fields.data() + first || !url) return LineKind::Damaged;
  entry.url = std::move(*url);
  entry.form = fields.substr(second + 1);
  return LineKind::Whole;
}

// The server's answer to one POST: the HTTP status, or 0 when there was none (and why).
struct Answer {
  long status = 0;
  std::string why;
  bool redirectedTooOften = false;
  bool maybeDelivered = false;  // no answer came in time, but the form was sent
  milliseconds retryAfter{0};   // the server's Retry-After, when it gave one
};

// A connection that failed for want of a descriptor says so: the network is not at fault.
std::string DescriptorShortage() {
  // Opening /dev/null tells whether a descriptor is free now. Only EMFILE or ENFILE from this
  // probe produce a message.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return {};
  }
  const int why = errno;
  if (why != EMFILE && why != ENFILE) return {};
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return why == ENFILE ? "the system has no file descriptor left for a connection"
                       : "this program has no file descriptor left for a connection: all " +
                             std::to_string(limit.rlim_cur) + " of its limit (ulimit -n) are in use";
}

// Makes one blocking POST. It returns the status or the reason there was none, and never throws on
// network errors.
Answer Post(const std::string& url, const std::string& form, const ForwardTiming& timing, milliseconds answerWait,
            const std::atomic<bool>& stopping) {
  Answer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    answer.why = DescriptorShortage();
    if (answer.why.empty()) answer.why = "cannot start an HTTP request";
    return answer;
  }
  char error[CURL_ERROR_SIZE] = "";
  const std::string agent = std::string("korvan-decode/") + kKorvanVersion;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  // Signals are off, so timeouts work on the poster thread without interrupting the process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Connecting may not take longer than the whole answer wait.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(timing.connectWait, answerWait).count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(answerWait.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A server that moved is followed, the form posted again there (also after 301 and 302).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The answer's body is not needed; a stop request aborts a request under way.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  // The progress callback runs only with progress turned on. Returning 1 from it aborts the
  // transfer, which then ends in the failure branch with a reason.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping);
  curl_easy_setopt(
      curl, CURLOPT_XFERINFOFUNCTION, +[](void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
      });
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0) {
      answer.retryAfter = std::chrono::seconds(retryAfter);
    }
  } else if (code == CURLE_TOO_MANY_REDIRECTS) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.redirectedTooOften = true;
  } else {
    answer.why = error[0] != '\0' ? error : curl_easy_strerror(code);
    curl_off_t sent = 0;
    // Only a timeout after some of the form went out counts as maybe delivered. A connect failure
    // or an abort does not.
    answer.maybeDelivered = code == CURLE_OPERATION_TIMEDOUT &&
                            curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0;
    if (std::string shortage = DescriptorShortage(); !shortage.empty()) answer.why = shortage;
  }
  curl_easy_cleanup(curl);
  return answer;
}

// Rounds up to whole seconds, so 1500 ms reads "2 s" and 30000 ms reads "30 s".
std::string Seconds(milliseconds wait) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(wait + milliseconds(999)).count();
  return std::to_string(s) + " s";
}

}  // namespace

std::optional<StationPosition> ParseLocator(std::string_view text, std::string& error) {
  const std::size_t n = text.size();
  if (n != 4 && n != 6 && n != 8) {
    error = "a locator has 4, 6 or 8 characters, like JO62 or JO62qm";
    return std::nullopt;
  }
  // Field (A-R), square (0-9), subsquare (a-x), extended square (0-9): each pair one longitude
  // and one latitude step, each finer than the one before.
  double lon = -180, lat = -90, lonStep = 20, latStep = 10;
  // Worked example for "JO62". J=9 and O=14 give lon 0 and lat 50. The next step sizes are 2 and
  // 1, so 6 and 2 add 12 and 2, giving lon 12 and lat 52. Half a step more gives the centre: 52.5
  // N, 13 E.
  for (std::size_t pair = 0; pair < n / 2; ++pair) {
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * pair])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * pair + 1])));
    const bool letters = pair % 2 == 0;
    const char first = letters ? 'A' : '0';
    // Only the first pair has 18 letters. Later letter pairs have 24 and digit pairs 10.
    // Lower-case letters were upper-cased above, so "qm" is checked as "QM".
    const int count = pair == 0 ? 18 : letters ? 24 : 10;
    if (a < first || a >= first + count || b < first || b >= first + count) {
      error = "'" + std::string(text) + "' is no Maidenhead locator";
      return std::nullopt;
    }
    // The first pair keeps the 20 by 10 degree field. Each later pair divides the previous step by
    // its own count.
    if (pair > 0) {
      lonStep /= count;
      latStep /= count;
    }
    lon += (a - first) * lonStep;
    lat += (b - first) * latStep;
  }
  // The loop leaves lon and lat at the square's south-west corner.
  return StationPosition{lat + latStep / 2, lon + lonStep / 2};
}

std::optional<StationPosition> ParsePosition(std::string_view text, std::string& error) {
  const std::size_t comma = text.find(',');
  double values[2] = {0, 0};
  bool ok = comma != std::string_view::npos;
  // Without a comma, ok is already false and neither part is parsed.
  const std::string_view parts[2] = {text.substr(0, ok ? comma : 0), ok ? text.substr(comma + 1) : text};
  for (int i = 0; i < 2 && ok; ++i) {
    const auto [end, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
    ok = ec == std::errc() && end == parts[i].data() + parts[i].size() && !parts[i].empty();
  }
  // Both parts must parse completely, with nothing left over. Latitude is limited to ±90 and
  // longitude to ±180.
  if (!ok || std::fabs(values[0]) > 90 || std::fabs(values[1]) > 180) {
    error = "a position is LAT,LON in decimal degrees, north and east positive, like 52.52,13.40";
    return std::nullopt;
  }
  return StationPosition{values[0], values[1]};
}

// The field order is fixed. Every value goes through PercentEncode, so the frame's hex and the ISO
// time are sent as they are.
std::string DownlinkShareForm(const ForwardStation& station, std::int64_t receivedMs, std::string_view frame) {
  std::string form;
  AppendField(form, "noradID", std::to_string(station.norad));
  AppendField(form, "source", station.callsign);
  AppendField(form, "timestamp", ReceptionTimeText(receivedMs));
  AppendField(form, "frame", Hex(frame));
  AppendField(form, "locator", "longLat");
  AppendField(form, "longitude", Degrees(station.position.longitude, 'E', 'W'));
  AppendField(form, "latitude", Degrees(station.position.latitude, 'N', 'S'));
  AppendField(form, "version", kKorvanVersion);
  return form;
}

// answerWait_ is read from timing_ after the move. This works because timing_ is declared before
// answerWait_ and so is initialised first.
Forwarder::Forwarder(std::string url, std::string spoolPath, ForwardStation station, ForwardTiming timing)
    : url_(std::move(url)),
      spoolPath_(std::move(spoolPath)),
      station_(std::move(station)),
      timing_(std::move(timing)),
      answerWait_(timing_.answerWait) {}

// The thread is joined before the descriptors it reads from are closed. Closing lockFd_ releases
// the flock.
Forwarder::~Forwarder() {
  Stop();
  if (spoolFd_ >= 0) ::close(spoolFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool Forwarder::Start(std::string& error) {
  // The lock is a file of its own: the spool itself is replaced when lines are set aside.
  const std::string lockPath = spoolPath_ + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) {
    error = "cannot open the forwarding spool's lock '" + lockPath + "': " + std::strerror(errno);
    return false;
  }
  // The lock is non-blocking, so a second session fails at once instead of waiting. The lock lasts
  // as long as lockFd_ stays open.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "the forwarding spool '" + spoolPath_ +
                                       "' is in use by another session; give this one a spool of its own with "
                                       "--spool FILE (what it leaves is sent by the next session that uses it)"
                                 : "cannot lock the forwarding spool '" + lockPath + "': " + std::strerror(errno);
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  // O_APPEND makes every Add write land at the current end, including after MarkDone has truncated
  // the file to zero.
  spoolFd_ = ::open(spoolPath_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (spoolFd_ < 0) {
    error = "cannot open the forwarding spool '" + spoolPath_ + "': " + std::strerror(errno);
    return false;
  }
  // The size becomes spooled_. The inode is what ties the .sent mark to this very file.
  struct stat info {};
  ::fstat(spoolFd_, &info);
  spooled_ = info.st_size;
  spoolInode_ = info.st_ino;
  if (std::FILE* mark = std::fopen((spoolPath_ + ".sent").c_str(), "r")) {
    long long offset = 0;
    unsigned long long inode = 0;
    // The mark is "OFFSET INODE". It is used only if it lies within the spool, and its inode
    // matches when one was written. Otherwise sent_ stays 0: for a mark "500 123" on a spool with
    // inode 456, every line is posted again.
    const int read = std::fscanf(mark, "%lld %llu", &offset, &inode);
    // A mark without the file's number is an older version's, of this file.
    if (read >= 1 && offset >= 0 && offset <= spooled_ && (read == 1 || inode == spoolInode_)) sent_ = offset;
    std::fclose(mark);
    // One that does not apply (a stop between emptying the spool and moving the mark) must not
    // come to apply once the spool has grown past it again.
    if (sent_ != offset && !MarkSent(sent_)) {
      error = "cannot write '" + spoolPath_ + ".sent': " + std::strerror(errno);
      return false;
    }
  }
  // This runs before the thread starts, so Run never sees an untrusted line left by an earlier
  // session.
  if (!SetAsideUntrusted(error)) return false;
  if (sent_ < spooled_)
    Tell("forwarding: " + std::to_string(Waiting()) + " frames of an earlier session wait in '" + spoolPath_ +
         "'; they go first, each to the server and under the station it was received for");
  // The thread is started last, once sent_, spooled_ and spoolFd_ are final.
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool Forwarder::SetAsideUntrusted(std::string& error) {
  // Only the unsent part, [sent_, spooled_), is examined. Lines before sent_ were already handled
  // and are dropped when the spool is rewritten.
  std::string rest(static_cast<std::size_t>(spooled_ - sent_), '\0');
  if (::pread(spoolFd_, rest.data(), rest.size(), static_cast<off_t>(sent_)) != static_cast<ssize_t>(rest.size())) {
    error = "cannot read the forwarding spool '" + spoolPath_ + "': " + std::strerror(errno);
    return false;
  }
  std::string keep, aside;
  std::int64_t older = 0, damaged = 0;
  // Each line keeps its newline in keep or aside. A final line with no newline goes aside, and the
  // loop stops.
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t end = rest.find('\n', at);
    const std::string_view line = std::string_view(rest).substr(at, end == std::string::npos ? end : end - at);
    SpoolEntry entry;
    // The last line without its end was cut short (a crash or a full disk while writing it).
    const LineKind kind = end == std::string::npos ? LineKind::Damaged : ParseSpoolLine(line, entry);
    (kind == LineKind::Whole ? keep : aside).append(line).push_back('\n');
    older += kind == LineKind::Older;
    damaged += kind == LineKind::Damaged;
    at = end == std::string::npos ? rest.size() : end + 1;
  }
  // When every line is whole, the spool and its mark are left exactly as they are.
  if (aside.empty()) return true;
  const std::string asidePath = spoolPath_ + ".aside", fresh = spoolPath_ + ".new";
  // A file counts as written only if write, fsync and close all succeed.
  const auto writeAll = [](const std::string& path, int flags, const std::string& bytes) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
  };
  // The spool is written again with the frames to post only: a new file, which the mark of the
  // old one (kept with the file's number) never applies to, whenever this stops.
  if (!writeAll(asidePath, O_APPEND, aside) || !writeAll(fresh, O_TRUNC, keep) ||
      std::rename(fresh.c_str(), spoolPath_.c_str()) != 0) {
    error = "cannot set aside the lines of the forwarding spool '" + spoolPath_ +
            "' that are not to be posted: " + std::strerror(errno);
    return false;
  }
  // The renamed file has a new inode, so it is reopened and the old descriptor closed. The mark is
  // reset to 0 for it, because the unsent lines now start at offset 0.
  const int fd = ::open(spoolPath_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    error = "cannot open the forwarding spool '" + spoolPath_ + "': " + std::strerror(errno);
    return false;
  }
  ::close(spoolFd_);
  spoolFd_ = fd;
  spoolInode_ = info.st_ino;
  spooled_ = info.st_size;
  MarkSent(0);
  std::string why;
  if (older > 0) {
    why = std::to_string(older) +
          " of an older version, which did not keep the station and server each frame was received for";
  }
  if (damaged > 0) {
    why += (why.empty() ? "" : "; ") + std::to_string(damaged) +
           " cut short or altered (a full disk or a crash while it was written)";
  }
  Tell("forwarding: " + std::to_string(older + damaged) + " lines of the spool are kept in '" + asidePath +
       "' and not posted: " + why);
  return true;
}

void Forwarder::Add(std::int64_t receivedMs, std::string_view frame) {
  // The line is built outside the lock. Only the write and the update of spooled_ are serialised
  // with MarkDone's truncation.
  const std::string line = SpoolLine({receivedMs, url_, DownlinkShareForm(station_, receivedMs, frame)});
  {
    // Holding mutex_ keeps spooled_ equal to the file's length. MarkDone can then empty the spool
    // only when no line was added after the one just sent.
    const std::lock_guard lock(mutex_);
    // A frame is spooled whole before it can be sent; a failing disk loses it, and what it took
    // of the line goes again, so that the next line is not joined to it.
    const ssize_t n = ::write(spoolFd_, line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) {
      const std::string why = n < 0 ? std::strerror(errno) : "it took only part of a frame";
      if (n > 0 && ::ftruncate(spoolFd_, static_cast<off_t>(spooled_)) != 0) {
        // What stays fails the line's check and is set aside when it comes to be posted.
      }
      // news_ is appended directly because mutex_ is already held, and Tell would lock it again.
      news_.push_back("forwarding: cannot write the spool '" + spoolPath_ + "': " + why + "; the frame received " +
                      ReceptionTimeText(receivedMs) + " is not forwarded");
      return;
    }
    // spooled_ grows only after a complete write, so NextLine and Waiting never count a partial
    // line.
    spooled_ += static_cast<std::int64_t>(line.size());
  }
  // The notification reaches both the idle wait in Run and Pause. Pause's predicate checks only
  // stopping_, so a new frame does not cut a retry pause short.
  wake_.notify_one();
}

// Setting stopping_ ends the waits in Run and Pause, and makes the curl progress callback abort a
// post under way. That post is then not marked, so its frame stays in the spool.
void Forwarder::Stop() {
  stopping_ = true;
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// Swapping under the lock hands over the messages in the order they were told and leaves the list
// empty.
std::vector<std::string> Forwarder::TakeNews() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> news;
  news.swap(news_);
  return news;
}

// The offsets are copied under the lock, but the file is read outside it. The count is of newlines
// between them, damaged lines included.
std::int64_t Forwarder::Waiting() const {
  std::int64_t from = 0, to = 0;
  {
    const std::lock_guard lock(mutex_);
    from = sent_;
    to = spooled_;
  }
  if (to <= from) return 0;
  std::string rest(static_cast<std::size_t>(to - from), '\0');
  const ssize_t n = ::pread(spoolFd_, rest.data(), rest.size(), static_cast<off_t>(from));
  // A failed read counts as zero waiting. A short read counts only the lines it reached.
  return n <= 0 ? 0 : static_cast<std::int64_t>(std::count(rest.begin(), rest.begin() + n, '\n'));
}

void Forwarder::Tell(std::string news) {
  const std::lock_guard lock(mutex_);
  news_.push_back(std::move(news));
}

// Only the poster thread and Start change sent_, so it is read here without the lock. spooled_ is
// a snapshot taken under the lock.
bool Forwarder::NextLine(std::string& line, std::int64_t& next) const {
  std::int64_t spooled = 0;
  {
    const std::lock_guard lock(mutex_);
    spooled = spooled_;
  }
  if (sent_ >= spooled) return false;
  line.clear();
  char buffer[512];
  // Reads 512 bytes at a time until a newline turns up. A line longer than the buffer is put
  // together from several reads.
  for (std::int64_t at = sent_; at < spooled;) {
    const ssize_t n = ::pread(spoolFd_, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n <= 0) return false;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    if (end != nullptr) {
      line.append(buffer, static_cast<std::size_t>(end - buffer));
      // next is the offset just past the newline. MarkDone stores it once the line is dealt with.
      next = at + (end - buffer) + 1;
      return true;
    }
    line.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return false;
}

// The mark is written to .sent.new, synced, then renamed over .sent. A crash therefore leaves
// either the old mark or the new one, never half of one.
bool Forwarder::MarkSent(std::int64_t offset) {
  const std::string mark = spoolPath_ + ".sent", fresh = mark + ".new";
  std::FILE* file = std::fopen(fresh.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fprintf(file, "%lld %llu\n", static_cast<long long>(offset),
                                    static_cast<unsigned long long>(spoolInode_)) > 0 &&
                       std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(fresh.c_str(), mark.c_str()) != 0) return false;
  // sent_ moves only once the mark on disk says so. After a failure, Run stops and the line is
  // posted again by the next session.
  sent_ = offset;
  return true;
}

// The check of next against spooled_ and the truncation both happen under mutex_. An Add therefore
// either lands before the check, which prevents truncation, or lands after it at offset 0 of the
// emptied file.
bool Forwarder::MarkDone(std::int64_t next) {
  {
    const std::lock_guard lock(mutex_);
    // Sent to its end, the spool starts again empty. Emptied before the mark moves: a stop
    // between the two leaves a mark beyond the end, which the next start ignores.
    if (next == spooled_ && ::ftruncate(spoolFd_, 0) == 0) {
      spooled_ = 0;
      return MarkSent(0);
    }
  }
  // This also covers a failed ftruncate: the spool keeps its bytes and the mark simply moves past
  // the line.
  return MarkSent(next);
}

// When timing_.pause is set, it is called instead of waiting. Stop then cannot cut the pause
// short, and stopping_ is checked only afterwards.
bool Forwarder::Pause(milliseconds wait) {
  if (timing_.pause) {
    timing_.pause(wait);
    return !stopping_;
  }
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, wait, [this] { return stopping_.load(); });
  return !stopping_;
}

void Forwarder::Run() {
  // The retry delay and answerWait_ persist across frames. The retry delay is reset only by an
  // answer that ends a frame.
  milliseconds retry = timing_.firstRetry;
  bool unreachableTold = false, lateTold = false;
  std::string line;
  while (!stopping_) {
    std::int64_t next = 0;
    // When the spool is empty the thread waits until new data or a stop. Waits are capped at 500
    // ms, so the loop checks stopping_ at least that often.
    if (!NextLine(line, next)) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_.load() || sent_ < spooled_; });
      continue;
    }
    SpoolEntry entry;
    // A damaged line is still passed to MarkDone below, so it is skipped rather than retried.
    if (ParseSpoolLine(line, entry) != LineKind::Whole) {
      // A failing disk garbled a line of this session's; it is kept, never posted.
      const int fd = ::open((spoolPath_ + ".aside").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      const std::string kept = line + '\n';
      const bool written = fd >= 0 && ::write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
      if (fd >= 0) ::close(fd);
      Tell("forwarding: a line of the spool was cut short or altered; it is " +
           (written ? "kept in '" + spoolPath_ + ".aside'" : std::string("dropped")) + " and not posted");
    } else {
      const Answer answer = Post(entry.url, entry.form, timing_, answerWait_, stopping_);
      if (stopping_) break;
      const std::string received = "the frame received " + ReceptionTimeText(entry.receivedMs);
      // Only a 2xx ends the frame as posted. A 2xx reached through too many redirects counts as
      // refused.
      if (answer.status >= 200 && answer.status < 300 && !answer.redirectedTooOften) {
        ++posted_;
      } else if (answer.redirectedTooOften || (answer.status >= 300 && answer.status < 400)) {
        // Redirects were followed; what is left leads nowhere, however often it is tried.
        ++refused_;
        Tell("forwarding: " + entry.url + " did not take " + received + " (HTTP " + std::to_string(answer.status) +
             (answer.redirectedTooOften ? ", still sent elsewhere after " + std::to_string(kMaxRedirects) + " redirects"
                                        : " without a place to go") +
             "); it is not sent again");
      } else if (answer.status >= 400 && answer.status < 500 && answer.status != 408 && answer.status != 429) {
        // The server will not take this frame however often it is sent.
        ++refused_;
        Tell("forwarding: the server refused " + received + " (HTTP " + std::to_string(answer.status) +
             "); it is not sent again");
      } else {
        // answerWait_ doubles on each late answer: 30, 60, 120, 240, then 300 s with the default
        // timing.
        if (answer.maybeDelivered && answerWait_ < timing_.longestAnswerWait) {
          const milliseconds waited = answerWait_;
          answerWait_ = std::min(answerWait_ * 2, timing_.longestAnswerWait);
          if (!lateTold) {
            Tell("forwarding: " + entry.url + " did not answer within " + Seconds(waited) + "; " + received +
                 " may have arrived, so it goes again (a repeat is harmless) and an answer is awaited longer, up to " +
                 Seconds(timing_.longestAnswerWait));
            lateTold = true;
          }
        }
        // A Retry-After replaces the doubling delay for this pause, up to longestPause, and leaves
        // the doubling sequence where it was. Otherwise the wait goes 2, 4, 8, 16, 32, then 60 s.
        const milliseconds wait =
            answer.retryAfter > milliseconds(0) ? std::min(answer.retryAfter, timing_.longestPause) : retry;
        if (!unreachableTold) {
          Tell("forwarding: " + entry.url + " cannot take frames now (" +
               (answer.status != 0 ? "HTTP " + std::to_string(answer.status) : answer.why) +
               (answer.retryAfter > milliseconds(0) ? ", it asks for a pause of " + Seconds(wait) : "") +
               "); they wait in '" + spoolPath_ + "' and go when it can");
          unreachableTold = true;
        }
        if (!Pause(wait)) break;
        if (answer.retryAfter == milliseconds(0)) retry = std::min(retry * 2, timing_.lastRetry);
        // MarkDone is skipped, so the same line is read and posted again on the next pass.
        continue;
      }
      // Only a final answer gets here, whether posted or refused, so the outage notice is ended
      // once and the backoff starts over.
      if (unreachableTold) Tell("forwarding: " + entry.url + " takes frames again");
      unreachableTold = false;
      retry = timing_.firstRetry;
    }
    // When the mark cannot be kept, the thread ends instead of posting lines it could not record
    // as sent.
    if (!MarkDone(next)) {
      Tell("forwarding: cannot keep how far the spool was sent in '" + spoolPath_ + ".sent'; forwarding stops");
      return;
    }
  }
}

}  // namespace korvan::cli
