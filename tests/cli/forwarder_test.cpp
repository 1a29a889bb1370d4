#include "cli/forwarder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvan_version.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scratch_dir.h"

namespace korvan::cli {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::ReadBytes;
using testing::ScratchDir;

TEST(ForwardPlace, LocatorsAndPositionsGiveTheStationsPlace) {
  const struct {
    const char* text;
    bool locator;
    double latitude, longitude;  // NaN: refused
  } cases[] = {
      {"JO62", true, 52.5, 13.0},
      {"JO62qm", true, 52.520833, 13.375},
      {"jo62QM", true, 52.520833, 13.375},
      {"JO62qm55", true, 52.522917, 13.379167},
      {"AA00aa", true, -89.979167, -179.958333},
      {"RR99xx", true, 89.979167, 179.958333},
      {"JO6", true, NAN, 0},
      {"SO62", true, NAN, 0},
      {"JO62qz", true, NAN, 0},
      {"52.52,13.40", false, 52.52, 13.40},
      {"-33.9,-70.5", false, -33.9, -70.5},
      {"91,0", false, NAN, 0},
      {"52.52", false, NAN, 0},
      {"52.52,east", false, NAN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<StationPosition> place = c.locator ? ParseLocator(c.text, error) : ParsePosition(c.text, error);
    if (std::isnan(c.latitude)) {
      EXPECT_FALSE(place.has_value());
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(place.has_value()) << error;
    EXPECT_NEAR(place->latitude, c.latitude, 1e-5);
    EXPECT_NEAR(place->longitude, c.longitude, 1e-5);
  }
}

TEST(DownlinkShareForm, NamesEveryFieldTheConventionAsksFor) {
  const ForwardStation station{"DL1/ABC", {52.52, -13.4}, 12345};
  std::string version;
  for (const char c : std::string_view(kKorvanVersion)) version += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_EQ(DownlinkShareForm(station, 1'797'000'000'123, std::string("\x96\x00\xFF", 3)),
            "noradID=12345&source=DL1%2FABC&timestamp=2026-12-11T14%3A40%3A00.123Z&frame=9600FF&locator=longLat"
            "&longitude=13.4000W&latitude=52.5200N&version=" +
                version);
}

// The value of one field of a URL-encoded form (hex frames need no decoding).
std::string FormField(const std::string& form, const std::string& name) {
  const std::size_t at = form.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 1;
  return form.substr(from, form.find('&', from) - from);
}

std::vector<std::string> PostedFrames(const HttpServer& server) {
  std::vector<std::string> frames;
  for (const std::string& body : server.Bodies()) frames.push_back(FormField(body, "frame"));
  return frames;
}

// Waits, bounded, for the condition; the poster runs on a thread of its own.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

std::string Url(std::uint16_t port, const std::string& path = "/telemetry") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A port of 127.0.0.1 that was free a moment ago: nobody answers there until a test listens.
std::uint16_t DeadPort() { return testing::LoopbackListener().Port(); }

std::string News(Forwarder& forwarder) {
  std::string text;
  for (const std::string& line : forwarder.TakeNews()) text += line + "\n";
  return text;
}

const ForwardStation kBerlin{"ZX4TST", {52.5208, 13.375}, 12345};
const ForwardStation kMunich{"DL0XYZ", {48.1, 11.6}, 99999};

// A session whose server is away: its frames (received a second apart) stay in the spool.
// Returns how many wait there when it ends.
std::int64_t SpoolWhileAway(const std::string& spool, std::uint16_t port, const ForwardStation& station,
                            std::initializer_list<std::string_view> frames) {
  Forwarder away(Url(port), spool, station);
  std::string error;
  EXPECT_TRUE(away.Start(error)) << error;
  std::int64_t at = 1'797'000'000'000;
  for (const std::string_view frame : frames) {
    away.Add(at, std::string(frame));
    at += 1000;
  }
  away.Stop();
  return away.Waiting();
}

// Frames left by a session whose server was away go under the station, satellite and place,
// and to the server, of the session that received them, whichever session posts them.
TEST(Forwarder, SpooledFramesGoUnderTheIdentityAndToTheServerTheyWereReceivedFor) {
  ScratchDir dir;
  const std::string spool = dir.Path("spool");
  const std::uint16_t earlierPort = DeadPort();
  EXPECT_EQ(SpoolWhileAway(spool, earlierPort, kBerlin, {"A1", "A2"}), 2);
  HttpServer earlierServer({}, earlierPort), laterServer;
  Forwarder later(Url(laterServer.Port()), spool, kMunich);
  std::string error;
  ASSERT_TRUE(later.Start(error)) << error;
  later.Add(1'797'000'002'000, "B1");
  ASSERT_TRUE(Eventually([&] { return later.Posted() == 3; })) << later.Posted() << " posted\n" << News(later);
  EXPECT_EQ(PostedFrames(earlierServer), (std::vector<std::string>{"4131", "4132"}));
  EXPECT_EQ(PostedFrames(laterServer), std::vector<std::string>{"4231"});
  for (const std::string& body : earlierServer.Bodies()) {
    EXPECT_EQ(FormField(body, "source"), "ZX4TST");
    EXPECT_EQ(FormField(body, "noradID"), "12345");
    EXPECT_EQ(FormField(body, "latitude"), "52.5208N");
    EXPECT_EQ(FormField(body, "longitude"), "13.3750E");
  }
  for (const std::string& body : laterServer.Bodies()) {
    EXPECT_EQ(FormField(body, "source"), "DL0XYZ");
    EXPECT_EQ(FormField(body, "noradID"), "99999");
  }
}

// A disk that fills mid-line leaves part of a line; the frame after it must not be glued on,
// and what was cut is never posted.
TEST(Forwarder, AFrameCutShortByAFullDiskIsNeverPosted) {
  ScratchDir dir;
  const std::string spool = dir.Path("spool");
  const std::uint16_t port = DeadPort();
  {
    Forwarder away(Url(port), spool, kBerlin);
    std::string error;
    ASSERT_TRUE(away.Start(error)) << error;
    away.Add(1'797'000'000'000, "first");
    // The file may grow by only a few bytes more: the next line is written in part.
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(spool));
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = size + 24;  // into the frame's hex
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    away.Add(1'797'000'001'000, "second, which the disk cuts");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_NE(News(away).find("cannot write the spool"), std::string::npos);
    away.Add(1'797'000'002'000, "third");
    away.Stop();
  }
  HttpServer server({}, port);
  Forwarder back(Url(port), spool, kBerlin);
  std::string error;
  ASSERT_TRUE(back.Start(error)) << error;
  ASSERT_TRUE(Eventually([&] { return back.Waiting() == 0 && server.Bodies().size() >= 2; })) << News(back);
  back.Stop();
  EXPECT_EQ(PostedFrames(server), (std::vector<std::string>{"6669727374", "7468697264"}));
}

// Lines that cannot be trusted are kept aside, told, and never posted: one cut short at the end
// (a crash mid-write), one whose bytes changed, and one of an older spool that did not keep the
// station and server a frame was received for.
TEST(Forwarder, SpoolLinesThatCannotBeTrustedAreKeptAsideNotPosted) {
  ScratchDir dir;
  const std::string spool = dir.Path("spool");
  const std::uint16_t port = DeadPort();
  SpoolWhileAway(spool, port, kBerlin, {"kept", "altered"});
  std::string lines = ReadBytes(spool);
  const std::size_t altered = lines.find("616C7465726564");
  ASSERT_NE(altered, std::string::npos) << lines;
  lines[altered] = '7';
  const std::string older = "1797000002000 6F6C646572\n";
  const std::string torn = lines.substr(0, lines.find('\n') / 2);
  dir.Write("spool", lines + older + torn);

  HttpServer server({}, port);
  Forwarder back(Url(port), spool, kBerlin);
  std::string error;
  ASSERT_TRUE(back.Start(error)) << error;
  back.Add(1'797'000'003'000, "new");
  ASSERT_TRUE(Eventually([&] { return back.Posted() == 2; })) << News(back);
  back.Stop();
  EXPECT_EQ(PostedFrames(server), (std::vector<std::string>{"6B657074", "6E6577"}));
  const std::string news = News(back);
  EXPECT_NE(news.find("an older version"), std::string::npos) << news;
  EXPECT_NE(news.find("cut short or altered"), std::string::npos) << news;
  const std::string aside = ReadBytes(spool + ".aside");
  EXPECT_NE(aside.find(older), std::string::npos) << aside;
  EXPECT_NE(aside.find(torn), std::string::npos) << aside;
  EXPECT_NE(aside.find("716C7465726564"), std::string::npos) << aside;
}

TEST(Forwarder, OneSpoolHasOneSessionAtATime) {
  ScratchDir dir;
  const std::string spool = dir.Path("spool");
  const std::uint16_t port = DeadPort();
  std::string error;
  {
    Forwarder first(Url(port), spool, kBerlin);
    ASSERT_TRUE(first.Start(error)) << error;
    Forwarder second(Url(port), spool, kMunich);
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("in use by another session"), std::string::npos) << error;
    EXPECT_NE(error.find("--spool"), std::string::npos) << error;
  }
  Forwarder after(Url(port), spool, kMunich);
  EXPECT_TRUE(after.Start(error)) << error;
}

TEST(Forwarder, SentFramesLeaveTheSpool) {
  ScratchDir dir;
  const std::string spool = dir.Path("spool");
  HttpServer server({200, 400, 200});
  Forwarder forwarder(Url(server.Port()), spool, kBerlin);
  std::string error;
  ASSERT_TRUE(forwarder.Start(error)) << error;
  for (const char* frame : {"one", "two", "three"}) forwarder.Add(1'797'000'000'000, frame);
  ASSERT_TRUE(Eventually([&] { return forwarder.Posted() == 2 && forwarder.Refused() == 1; })) << News(forwarder);
  EXPECT_TRUE(Eventually([&] { return std::filesystem::file_size(spool) == 0; }))
      << std::filesystem::file_size(spool) << " bytes left";
  forwarder.Add(1'797'000'000'000, "four");
  ASSERT_TRUE(Eventually([&] { return forwarder.Posted() == 3; })) << News(forwarder);
  forwarder.Stop();
  EXPECT_EQ(forwarder.Waiting(), 0);
  EXPECT_EQ(PostedFrames(server).back(), "666F7572");
}

// A redirect is followed a few times, the form posted again at the new place; one that leads
// nowhere is the frame's final answer, told, not a reason to try for ever.
TEST(Forwarder, RedirectsAreFollowedAFewTimesAndThenGivenUp) {
  const struct {
    const char* name;
    std::vector<HttpServer::Reply> script;
    bool posted;
    std::vector<std::string> paths;
  } cases[] = {
      {"moved", {{302, "Location: /moved\r\n"}}, true, {"/telemetry", "/moved"}},
      {"moved, keeping the method", {{307, "Location: /moved\r\n"}}, true, {"/telemetry", "/moved"}},
      {"in a circle", std::vector<HttpServer::Reply>(10, {307, "Location: /telemetry\r\n"}), false,
       std::vector<std::string>(6, "/telemetry")},
      {"nowhere", {302}, false, {"/telemetry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    HttpServer server(c.script);
    Forwarder forwarder(Url(server.Port()), dir.Path("spool"), kBerlin);
    std::string error;
    ASSERT_TRUE(forwarder.Start(error)) << error;
    forwarder.Add(1'797'000'000'000, "frame");
    ASSERT_TRUE(Eventually([&] { return forwarder.Posted() + forwarder.Refused() == 1; })) << News(forwarder);
    forwarder.Stop();
    EXPECT_EQ(forwarder.Posted(), c.posted ? 1 : 0);
    EXPECT_EQ(server.Paths(), c.paths);
    for (const std::string& body : server.Bodies()) EXPECT_EQ(FormField(body, "frame"), "6672616D65");
    if (!c.posted) {
      EXPECT_NE(News(forwarder).find("HTTP 30"), std::string::npos);
    }
  }
}

// The pauses between tries as the poster asks for them, none waited out.
class PauseLog {
 public:
  ForwardTiming Timing() {
    ForwardTiming timing;
    timing.pause = [this](std::chrono::milliseconds wait) {
      const std::lock_guard lock(mutex_);
      pauses_.push_back(wait);
    };
    return timing;
  }
  std::vector<std::chrono::milliseconds> Pauses() const {
    const std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST(Forwarder, AServersRetryAfterIsHonouredUpToABound) {
  ScratchDir dir;
  HttpServer server({{429, "Retry-After: 30\r\n"}, {503, "Retry-After: 86400\r\n"}, 503, 503, 200});
  PauseLog log;
  Forwarder forwarder(Url(server.Port()), dir.Path("spool"), kBerlin, log.Timing());
  std::string error;
  ASSERT_TRUE(forwarder.Start(error)) << error;
  forwarder.Add(1'797'000'000'000, "frame");
  ASSERT_TRUE(Eventually([&] { return forwarder.Posted() == 1; })) << News(forwarder);
  forwarder.Stop();
  EXPECT_EQ(log.Pauses(), (std::vector<std::chrono::milliseconds>{30s, 10min, 2s, 4s}));
  EXPECT_NE(News(forwarder).find("asks for a pause of 30 s"), std::string::npos);
}

// An answer later than the wait for it: the post may have arrived, so the frame goes again
// with a longer wait, and arrives, where the same wait each time would post it for ever.
TEST(Forwarder, AServerThatAnswersLateGetsTheFrameWithinAFewTries) {
  ScratchDir dir;
  HttpServer::Reply late(200);
  late.delay = 400ms;
  HttpServer server(std::vector<HttpServer::Reply>(1000, late));
  PauseLog log;
  ForwardTiming timing = log.Timing();
  timing.answerWait = 100ms;
  timing.longestAnswerWait = 60s;
  Forwarder forwarder(Url(server.Port()), dir.Path("spool"), kBerlin, timing);
  std::string error;
  ASSERT_TRUE(forwarder.Start(error)) << error;
  forwarder.Add(1'797'000'000'000, "frame");
  ASSERT_TRUE(Eventually([&] { return forwarder.Posted() == 1; })) << server.Bodies().size() << " posts";
  forwarder.Stop();
  EXPECT_EQ(forwarder.Waiting(), 0);
  for (const std::string& frame : PostedFrames(server)) EXPECT_EQ(frame, "6672616D65");
  EXPECT_NE(News(forwarder).find("may have arrived"), std::string::npos);
}

// With every descriptor in use, a connection cannot even be tried: that is what is told, not
// that the server could not be reached.
TEST(Forwarder, NoDescriptorLeftIsToldAsTheReason) {
  ScratchDir dir;
  Forwarder forwarder(Url(DeadPort()), dir.Path("spool"), kBerlin);
  std::string error;
  ASSERT_TRUE(forwarder.Start(error)) << error;
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  forwarder.Add(1'797'000'000'000, "frame");
  std::string news;
  const bool told = Eventually([&] {
    news += News(forwarder);
    return news.find("cannot take frames now") != std::string::npos;
  });
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(told) << news;
  EXPECT_NE(news.find("no file descriptor left"), std::string::npos) << news;
}

}  // namespace
}  // namespace korvan::cli
