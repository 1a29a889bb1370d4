// The identity rule as a network of stations uses it: several stations hear generated passes in
// overlapping pieces, each reception losing frames (time frames too); one hears a garbled clock
// text, one log is cut mid-frame, one recording is imported before its end and again after.
// The archive must hold each telemetry frame heard exactly once, with each reception that heard
// it whole as a source, at every loss rate.

#include "archive/log_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/import.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"
#include "tools/sample_pass.h"

namespace korvan::archive {
namespace {

using testing::QueryInt;
using testing::QueryText;
using testing::ScratchDir;

struct StreamFrame {
  sample::Frame frame;
  int step;  // the generator's step: its telemetry frame's index
};

// One long stream of the generator's ordinary mix; passes are windows of it.
std::vector<StreamFrame> Stream(int telemetry) {
  sample::Options options;
  options.telemetryFrames = telemetry;
  options.rawKiss = true;
  std::vector<StreamFrame> frames;
  int step = 0;
  sample::Generate(options, [&](const sample::Frame& f) {
    frames.push_back({f, step});
    if (f.kind == sample::FrameKind::Telemetry) ++step;
  });
  return frames;
}

// One digit of the clock field changed: a text that still names an instant, the wrong one.
std::string Garbled(const sample::Frame& time) {
  std::string info = time.info;
  const std::size_t clock = info.find("Time is ") + 8 + 11;  // "Mon May 03 " then "09:12:45"
  info[clock + 4] = static_cast<char>('0' + (info[clock + 4] - '0' + 3) % 10);
  return encoder::TimeFrame(info);
}

struct Reception {
  std::string name;           // the log's file name, also the reception's key
  std::string station;        // --station
  std::string log;            // its bytes
  std::set<int> heard;        // telemetry steps it holds whole
  std::size_t earlyCopy = 0;  // > 0: first imported cut at this many bytes, then whole
};

struct Network {
  std::vector<Reception> receptions;
  std::map<std::string, int> stepOfRaw;  // every generated telemetry frame by its readings
  std::set<int> heard;                   // every step some reception holds whole
};

Network Build(double loss) {
  constexpr int kPasses = 3, kPassSteps = 120, kGapSteps = 120, kStations = 4;
  const std::vector<StreamFrame> stream = Stream(kPasses * (kPassSteps + kGapSteps));
  Network net;
  for (const StreamFrame& f : stream) {
    if (f.frame.kind == sample::FrameKind::Telemetry) {
      net.stepOfRaw[std::string(f.frame.raw.begin(), f.frame.raw.end())] = f.step;
    }
  }
  std::mt19937 random(static_cast<std::uint32_t>(loss * 1000) + 7);
  std::uniform_real_distribution<double> chance(0, 1);
  for (int pass = 0; pass < kPasses; ++pass) {
    const int first = pass * (kPassSteps + kGapSteps);
    for (int s = 0; s < kStations; ++s) {
      Reception r;
      r.station = "S" + std::to_string(s);
      r.name = r.station + "-pass" + std::to_string(pass) + ".kiss";
      // Each station hears its own piece of the pass: the pieces overlap.
      const int begin = first + static_cast<int>(random() % 40);
      const int end = first + kPassSteps - static_cast<int>(random() % 40);
      int timeFrames = 0;
      std::size_t lastTelemetryAt = 0;
      int lastStep = -1;
      for (const StreamFrame& f : stream) {
        if (f.step < begin || f.step >= end || chance(random) < loss) continue;
        if (f.frame.kind == sample::FrameKind::Time && ++timeFrames == 3 && s == 1 && pass == 0) {
          r.log += Garbled(f.frame);
          continue;
        }
        if (f.frame.kind == sample::FrameKind::Telemetry) {
          lastTelemetryAt = r.log.size();
          lastStep = f.step;
          r.heard.insert(f.step);
        }
        r.log += f.frame.kiss;
      }
      if (s == 2 && pass == 1) {
        // The log stops inside its last telemetry frame, among its readings.
        r.log.resize(lastTelemetryAt + 40);
        r.heard.erase(lastStep);
      }
      if (s == 3 && pass == 2) r.earlyCopy = r.log.size() * 55 / 100;  // copied while it was recorded
      net.heard.insert(r.heard.begin(), r.heard.end());
      net.receptions.push_back(std::move(r));
    }
  }
  return net;
}

class NetworkTest : public ::testing::TestWithParam<double> {};

TEST_P(NetworkTest, EachFrameHeardIsOneRowWithEachReceptionAsASource) {
  const Network net = Build(GetParam());
  ASSERT_EQ(net.stepOfRaw.size(), 720u) << "the fixture needs readings that never repeat";
  ScratchDir dir;
  const std::string archive = dir.Path("network.db");
  // Passes in an order of their own: later passes first, stations interleaved.
  std::vector<const Reception*> order;
  for (const Reception& r : net.receptions) order.push_back(&r);
  std::reverse(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2));
  int cut = 0;
  for (const Reception* r : order) {
    const std::string path = dir.Path(r->name);
    if (r->earlyCopy > 0) {
      dir.Write(r->name, r->log.substr(0, r->earlyCopy));
      const ImportResult early = ImportLog(*OpenArchive(archive), path, r->station);
      ASSERT_TRUE(early.ok) << early.error;
      cut += early.counts.cutTelemetry;
    }
    dir.Write(r->name, r->log);
    const ImportResult result = ImportLog(*OpenArchive(archive), path, r->station);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.grown, r->earlyCopy > 0) << r->name;
    cut += result.counts.cutTelemetry;
  }
  EXPECT_GE(cut, 1) << "the log cut mid-frame says so";

  const std::int64_t rows = QueryInt(archive, "SELECT count(*) FROM telemetry");
  RecordProperty("heard", static_cast<int>(net.heard.size()));
  RecordProperty("rows", static_cast<int>(rows));
  EXPECT_EQ(rows, static_cast<std::int64_t>(net.heard.size()));

  // Every row is a generated frame, sourced by exactly the receptions that heard it whole.
  std::map<int, std::set<std::string>> expected;
  for (const Reception& r : net.receptions) {
    for (const int step : r.heard) expected[step].insert(r.name);
  }
  const std::string sources = QueryText(
      archive,
      "SELECT hex(raw) || '|' || group_concat(l.path, '|') FROM telemetry JOIN telemetry_sources USING (frame_id) "
      "JOIN logs AS l USING (log_id) GROUP BY frame_id");
  std::set<int> seen;
  int wrong = 0;
  for (std::size_t from = 0, end; (end = sources.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = sources.substr(from, end - from);
    std::string raw;
    for (std::size_t i = 0; i + 1 < line.find('|'); i += 2)
      raw += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    const auto step = net.stepOfRaw.find(raw);
    ASSERT_NE(step, net.stepOfRaw.end()) << "a row that no satellite sent: " << line.substr(0, 40);
    EXPECT_TRUE(seen.insert(step->second).second) << "step " << step->second << " stored twice";
    std::multiset<std::string> logs;
    for (std::size_t at = line.find('|'); at != std::string::npos;) {
      const std::size_t next = line.find('|', at + 1);
      const std::string path = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      logs.insert(path.substr(path.rfind('/') + 1));
      at = next;
    }
    if (std::set<std::string>(logs.begin(), logs.end()) != expected[step->second] ||
        logs.size() != expected[step->second].size()) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "frames whose sources are not the receptions that heard them";
  EXPECT_EQ(QueryInt(archive,
                     "SELECT count(*) FROM (SELECT frame_id FROM telemetry_sources JOIN logs USING (log_id) "
                     "GROUP BY frame_id, station HAVING count(*) > 1)"),
            0)
      << "a station twice as a source of one frame";
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM logs"), static_cast<std::int64_t>(net.receptions.size()));
}

INSTANTIATE_TEST_SUITE_P(Loss, NetworkTest, ::testing::Values(0.0, 0.05, 0.15));

// The rule's pieces on their own: bounded open ends, strict overlap, and the intersection.
TEST(IntervalRule, OverlapAndIntersection) {
  const struct {
    const char* name;
    Interval a, b;
    bool overlap;
  } cases[] = {
      {"same period", {100, 160}, {100, 160}, true},
      {"consecutive periods share only their clock", {100, 160}, {160, 220}, false},
      {"a station that missed a clock", {100, 220}, {160, 220}, true},
      {"open before, within the bound", {std::nullopt, 160}, {100, 160}, true},
      {"open after, far beyond the bound",
       {100, std::nullopt},
       {100 + kOpenEndSeconds + 60, 100 + kOpenEndSeconds + 120},
       false},
      {"no clock on either side never merges", {}, {}, false},
      {"no clock on one side never merges", {}, {100, 160}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Overlap(c.a, c.b), c.overlap) << c.name;
    EXPECT_EQ(Overlap(c.b, c.a), c.overlap) << c.name;
  }
  EXPECT_EQ(Intersect({std::nullopt, 160}, {100, 220}), (Interval{100, 160}));
  EXPECT_EQ(Intersect({100, std::nullopt}, {std::nullopt, 220}), (Interval{100, 220}));
}

}  // namespace
}  // namespace korvan::archive
