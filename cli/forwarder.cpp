#include "cli/forwarder.h"

#include <curl/curl.h>
#include <fcntl.h>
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

constexpr auto kFirstRetry = std::chrono::seconds(2);
constexpr auto kLastRetry = std::chrono::seconds(60);

std::string Degrees(double value, char positive, char negative) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f%c", std::fabs(value), value >= 0 ? positive : negative);
  return text;
}

void AppendField(std::string& form, std::string_view name, std::string_view value) {
  if (!form.empty()) form += '&';
  form += name;
  form += '=';
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      form += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      form += hex;
    }
  }
}

// The server's answer to one POST: the HTTP status, or 0 when there was none (and why).
struct Answer {
  long status = 0;
  std::string why;
};

Answer Post(const std::string& url, const std::string& form, const std::atomic<bool>& stopping) {
  Answer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    answer.why = "cannot start an HTTP request";
    return answer;
  }
  char error[CURL_ERROR_SIZE] = "";
  const std::string agent = std::string("korvan-decode/") + kKorvanVersion;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The answer's body is not needed; a stop request aborts a request under way.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping);
  curl_easy_setopt(
      curl, CURLOPT_XFERINFOFUNCTION, +[](void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
      });
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.why = error[0] != '\0' ? error : curl_easy_strerror(code);
  }
  curl_easy_cleanup(curl);
  return answer;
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
  for (std::size_t pair = 0; pair < n / 2; ++pair) {
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * pair])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * pair + 1])));
    const bool letters = pair % 2 == 0;
    const char first = letters ? 'A' : '0';
    const int count = pair == 0 ? 18 : letters ? 24 : 10;
    if (a < first || a >= first + count || b < first || b >= first + count) {
      error = "'" + std::string(text) + "' is no Maidenhead locator";
      return std::nullopt;
    }
    if (pair > 0) {
      lonStep /= count;
      latStep /= count;
    }
    lon += (a - first) * lonStep;
    lat += (b - first) * latStep;
  }
  return StationPosition{lat + latStep / 2, lon + lonStep / 2};
}

std::optional<StationPosition> ParsePosition(std::string_view text, std::string& error) {
  const std::size_t comma = text.find(',');
  double values[2] = {0, 0};
  bool ok = comma != std::string_view::npos;
  const std::string_view parts[2] = {text.substr(0, ok ? comma : 0), ok ? text.substr(comma + 1) : text};
  for (int i = 0; i < 2 && ok; ++i) {
    const auto [end, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
    ok = ec == std::errc() && end == parts[i].data() + parts[i].size() && !parts[i].empty();
  }
  if (!ok || std::fabs(values[0]) > 90 || std::fabs(values[1]) > 180) {
    error = "a position is LAT,LON in decimal degrees, north and east positive, like 52.52,13.40";
    return std::nullopt;
  }
  return StationPosition{values[0], values[1]};
}

std::string DownlinkShareForm(const ForwardStation& station, std::int64_t receivedMs, std::string_view frame) {
  std::string hex;
  for (const char c : frame) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    hex += two;
  }
  std::string form;
  AppendField(form, "noradID", std::to_string(station.norad));
  AppendField(form, "source", station.callsign);
  AppendField(form, "timestamp", ReceptionTimeText(receivedMs));
  AppendField(form, "frame", hex);
  AppendField(form, "locator", "longLat");
  AppendField(form, "longitude", Degrees(station.position.longitude, 'E', 'W'));
  AppendField(form, "latitude", Degrees(station.position.latitude, 'N', 'S'));
  return form;
}

Forwarder::Forwarder(std::string url, std::string spoolPath, ForwardStation station)
    : url_(std::move(url)), spoolPath_(std::move(spoolPath)), station_(std::move(station)) {}

Forwarder::~Forwarder() {
  Stop();
  if (spoolFd_ >= 0) ::close(spoolFd_);
}

bool Forwarder::Start(std::string& error) {
  spoolFd_ = ::open(spoolPath_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (spoolFd_ < 0) {
    error = "cannot open the forwarding spool '" + spoolPath_ + "': " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  ::fstat(spoolFd_, &info);
  spooled_ = info.st_size;
  if (std::FILE* mark = std::fopen((spoolPath_ + ".sent").c_str(), "r")) {
    long long offset = 0;
    if (std::fscanf(mark, "%lld", &offset) == 1 && offset >= 0 && offset <= spooled_) sent_ = offset;
    std::fclose(mark);
  }
  if (sent_ < spooled_)
    Tell("forwarding: " + std::to_string(Waiting()) + " frames of an earlier session wait in '" + spoolPath_ +
         "'; they go first");
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Forwarder::Add(std::int64_t receivedMs, std::string_view frame) {
  std::string line = std::to_string(receivedMs) + ' ';
  for (const char c : frame) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    line += two;
  }
  line += '\n';
  {
    const std::lock_guard lock(mutex_);
    // A frame is spooled whole before it can be sent; a failing disk loses it, said once.
    if (::write(spoolFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      news_.push_back("forwarding: cannot write the spool '" + spoolPath_ + "': " + std::strerror(errno));
      return;
    }
    spooled_ += static_cast<std::int64_t>(line.size());
  }
  wake_.notify_one();
}

void Forwarder::Stop() {
  stopping_ = true;
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> Forwarder::TakeNews() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> news;
  news.swap(news_);
  return news;
}

std::int64_t Forwarder::Waiting() const {
  std::int64_t from = sent_, to = 0;
  {
    const std::lock_guard lock(mutex_);
    to = spooled_;
  }
  if (to <= from) return 0;
  std::string rest(static_cast<std::size_t>(to - from), '\0');
  const ssize_t n = ::pread(spoolFd_, rest.data(), rest.size(), static_cast<off_t>(from));
  return n <= 0 ? 0 : static_cast<std::int64_t>(std::count(rest.begin(), rest.begin() + n, '\n'));
}

void Forwarder::Tell(std::string news) {
  const std::lock_guard lock(mutex_);
  news_.push_back(std::move(news));
}

bool Forwarder::NextLine(std::string& line, std::int64_t& next) const {
  std::int64_t spooled = 0;
  {
    const std::lock_guard lock(mutex_);
    spooled = spooled_;
  }
  if (sent_ >= spooled) return false;
  line.clear();
  char buffer[512];
  for (std::int64_t at = sent_; at < spooled;) {
    const ssize_t n = ::pread(spoolFd_, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n <= 0) return false;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    if (end != nullptr) {
      line.append(buffer, static_cast<std::size_t>(end - buffer));
      next = at + (end - buffer) + 1;
      return true;
    }
    line.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return false;
}

bool Forwarder::MarkSent(std::int64_t offset) {
  const std::string mark = spoolPath_ + ".sent", fresh = mark + ".new";
  std::FILE* file = std::fopen(fresh.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fprintf(file, "%lld\n", static_cast<long long>(offset)) > 0 && std::fflush(file) == 0 &&
                       ::fsync(::fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(fresh.c_str(), mark.c_str()) != 0) return false;
  sent_ = offset;
  return true;
}

void Forwarder::Run() {
  auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
  bool unreachableTold = false;
  std::string line;
  while (!stopping_) {
    std::int64_t next = 0;
    if (!NextLine(line, next)) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_.load() || sent_ < spooled_; });
      continue;
    }
    const std::size_t blank = line.find(' ');
    std::int64_t receivedMs = 0;
    std::from_chars(line.data(), line.data() + blank, receivedMs);
    std::string frame;
    for (std::size_t i = blank + 1; i + 1 < line.size(); i += 2) {
      unsigned value = 0;
      std::from_chars(line.data() + i, line.data() + i + 2, value, 16);
      frame.push_back(static_cast<char>(value));
    }
    const Answer answer = Post(url_, DownlinkShareForm(station_, receivedMs, frame), stopping_);
    if (stopping_) break;
    if (answer.status >= 200 && answer.status < 300) {
      ++posted_;
    } else if (answer.status >= 400 && answer.status < 500 && answer.status != 408 && answer.status != 429) {
      // The server will not take this frame however often it is sent.
      ++refused_;
      Tell("forwarding: the server refused the frame received " + ReceptionTimeText(receivedMs) + " (HTTP " +
           std::to_string(answer.status) + "); it is not sent again");
    } else {
      if (!unreachableTold) {
        Tell("forwarding: " + url_ + " cannot take frames now (" +
             (answer.status != 0 ? "HTTP " + std::to_string(answer.status) : answer.why) + "); they wait in '" +
             spoolPath_ + "' and go when it can");
        unreachableTold = true;
      }
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, retry, [this] { return stopping_.load(); });
      retry = std::min(retry * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry));
      continue;
    }
    if (unreachableTold) Tell("forwarding: " + url_ + " takes frames again");
    unreachableTold = false;
    retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
    if (!MarkSent(next)) {
      Tell("forwarding: cannot keep how far the spool was sent in '" + spoolPath_ + ".sent'; forwarding stops");
      return;
    }
  }
}

}  // namespace korvan::cli
