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
#include <set>
#include <string>
#include <vector>

#include "archive/import.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tools/sample_network.h"

namespace korvan::archive {
namespace {

using testing::Archives;
using testing::Backend;
using testing::ScratchDir;

using sample::BuildNetwork;
using sample::Network;
using sample::Reception;

// On each storage, at each loss rate.
class NetworkTest : public ::testing::TestWithParam<std::tuple<Backend, double>> {
 protected:
  void SetUp() override {
    if (std::string why; archives.Unavailable(why)) GTEST_SKIP() << why;
  }
  Archives archives{std::get<0>(GetParam())};
};

TEST_P(NetworkTest, EachFrameHeardIsOneRowWithEachReceptionAsASource) {
  const Network net = BuildNetwork({.loss = std::get<1>(GetParam())});
  ASSERT_EQ(net.stepOfRaw.size(), 720u) << "the fixture needs readings that never repeat";
  ScratchDir dir;
  const std::string archive = archives.Location();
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

  const std::int64_t rows = archives.Count("telemetry");
  RecordProperty("heard", static_cast<int>(net.heard.size()));
  RecordProperty("rows", static_cast<int>(rows));
  EXPECT_EQ(rows, static_cast<std::int64_t>(net.heard.size()));

  // Every row is a generated frame, sourced by exactly the receptions that heard it whole.
  std::map<int, std::set<std::string>> expected;
  for (const Reception& r : net.receptions) {
    for (const int step : r.heard) expected[step].insert(r.name);
  }
  const std::string sources =
      archives.Text("SELECT " + archives.Hex("raw") + " || '|' || " + archives.Joined("l.path", "|") +
                    " FROM telemetry JOIN telemetry_sources USING (frame_id) JOIN logs AS l USING (log_id) GROUP BY "
                    "frame_id");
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
  EXPECT_EQ(archives.Int("SELECT count(*) FROM (SELECT frame_id FROM telemetry_sources JOIN logs USING (log_id) "
                         "GROUP BY frame_id, station HAVING count(*) > 1) AS twice"),
            0)
      << "a station twice as a source of one frame";
  EXPECT_EQ(archives.Count("logs"), static_cast<std::int64_t>(net.receptions.size()));
  // Time frames are one by their text wherever heard (the garbled one too).
  EXPECT_EQ(archives.Int("SELECT count(*) FROM (SELECT clock_text FROM time_frames GROUP BY clock_text HAVING "
                         "count(*) > 1) AS twice"),
            0)
      << "a clock text stored twice";
  EXPECT_GT(archives.Int("SELECT count(*) FROM (SELECT time_frame_id FROM time_frame_sources GROUP BY time_frame_id "
                         "HAVING count(*) > 1) AS shared"),
            0)
      << "no clock heard by two stations was found";
}

INSTANTIATE_TEST_SUITE_P(Loss, NetworkTest,
                         ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres,
                                                              Backend::PostgresDays),
                                            ::testing::Values(0.0, 0.05, 0.15)),
                         [](const ::testing::TestParamInfo<std::tuple<Backend, double>>& info) {
                           return testing::NameOf(std::get<0>(info.param)) +
                                  std::to_string(static_cast<int>(std::get<1>(info.param) * 100)) + "Percent";
                         });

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
