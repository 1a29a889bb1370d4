#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvan::cli {
namespace {

using Action = ParsedCommandLine::Action;

ParsedCommandLine Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

Options Expect(bool noReport, bool quiet, std::string report, std::string csv, std::string bulletins, std::string log) {
  Options o;
  o.noReport = noReport;
  o.quiet = quiet;
  o.reportPath = std::move(report);
  o.csvPath = std::move(csv);
  o.bulletinsPath = std::move(bulletins);
  o.logPath = std::move(log);
  return o;
}

TEST(ParseCommandLine, AcceptsTheDocumentedForms) {
  const struct {
    std::vector<std::string_view> args;
    Options expected;
  } cases[] = {
      {{"pass.kss"}, Expect(false, false, "", "", "", "pass.kss")},
      {{"--no-report", "--quiet", "pass.kss"}, Expect(true, true, "", "", "", "pass.kss")},
      {{"pass.kss", "--report", "out/r.tlm"}, Expect(false, false, "out/r.tlm", "", "", "pass.kss")},
      {{"--csv", "-", "--bulletins", "b.txt", "pass.kss"}, Expect(false, false, "", "-", "b.txt", "pass.kss")},
      {{"--report", "-", "pass.kss"}, Expect(false, false, "-", "", "", "pass.kss")},
      {{"--", "--odd-name.kss"}, Expect(false, false, "", "", "", "--odd-name.kss")},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    SCOPED_TRACE(c.args.back());
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_EQ(parsed.options.noReport, c.expected.noReport);
    EXPECT_EQ(parsed.options.quiet, c.expected.quiet);
    EXPECT_EQ(parsed.options.reportPath, c.expected.reportPath);
    EXPECT_EQ(parsed.options.csvPath, c.expected.csvPath);
    EXPECT_EQ(parsed.options.bulletinsPath, c.expected.bulletinsPath);
    EXPECT_EQ(parsed.options.logPath, c.expected.logPath);
  }
}

TEST(ParseCommandLine, HelpWinsEvenAmongBadArguments) {
  EXPECT_EQ(Parse({"--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"--bogus", "--help"}).action, Action::Help);
}

TEST(ParseCommandLine, RejectsBadArgumentsWithAReason) {
  const struct {
    std::vector<std::string_view> args;
    const char* reason;  // part of the message
  } cases[] = {
      {{}, "no LOG"},
      {{"--quiet"}, "no LOG"},
      {{"a.kss", "b.kss"}, "more than one LOG"},
      {{"-"}, "not standard input"},
      {{"--verbose", "a.kss"}, "unknown option '--verbose'"},
      {{"-q", "a.kss"}, "unknown option '-q'"},
      {{"a.kss", "--csv"}, "--csv needs a FILE"},
      {{"--csv", "--quiet", "a.kss"}, "--csv needs a FILE"},
      {{"--report", "", "a.kss"}, "--report needs a FILE"},
      {{"--csv", "a.csv", "--csv", "b.csv", "a.kss"}, "--csv given twice"},
      {{"--report", "r.tlm", "--no-report", "a.kss"}, "contradict"},
      {{"--no-report", "--report", "r.tlm", "a.kss"}, "contradict"},
      {{"--csv", "-", "--bulletins", "-", "a.kss"}, "only one output"},
      {{"--report", "-", "--csv", "-", "a.kss"}, "only one output"},
      {{"--csv", "x.out", "--bulletins", "x.out", "a.kss"}, "same file"},
      {{"", "a.kss"}, "empty"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::Error) << c.reason;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "got: " << parsed.error;
  }
}

TEST(ParseCommandLine, BadLiveArgumentsAreUsageErrors) {
  const struct {
    std::vector<std::string_view> args;
    const char* reason;
  } cases[] = {
      {{"--kiss-tcp", "127.0.0.1:8001"}, "needs --record"},
      {{"--kiss-tcp", "localhost:0", "--record", "r.kss"}, "1 to 65535"},
      {{"--kiss-tcp", "localhost:70000", "--record", "r.kss"}, "1 to 65535"},
      {{"--kiss-tcp", "", "--record", "r.kss"}, "--kiss-tcp needs a HOST[:PORT], not an empty text"},
      {{"--kiss-tcp", " 127.0.0.1:8001", "--record", "r.kss"}, "blank"},
      {{"--kiss-tcp", "[127.0.0.1]:8001", "--record", "r.kss"}, "only for IPv6"},
      {{"--kiss-tcp", "::1:8001", "--record", "r.kss"}, "in brackets"},
      {{"--append", "a.kss"}, "--append goes with --kiss-tcp"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "a.kss"}, "exclude"},
      {{"--record", "r.kss", "a.kss"}, "--record goes with --kiss-tcp"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "--csv", "-"}, "standard output"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "--retry", "0"}, "--retry needs"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "--csv", "r.kss"}, "same file"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.action, Action::Error) << c.reason;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "got: " << parsed.error;
  }
  const ParsedCommandLine ok = ParseCommandLine(std::vector<std::string_view>{
      "--kiss-tcp", "[::1]:8100", "--record", "r.kss", "--retry", "5", "--no-report", "--quiet"});
  ASSERT_EQ(ok.action, Action::Run) << ok.error;
  EXPECT_EQ(ok.options.kissTcp, "[::1]:8100");
  EXPECT_EQ(ok.options.retrySeconds, 5);
  EXPECT_TRUE(ok.options.logPath.empty());
  EXPECT_FALSE(ok.options.append);
  const ParsedCommandLine hostOnly =
      ParseCommandLine(std::vector<std::string_view>{"--kiss-tcp", "localhost", "--record", "r.kss", "--append"});
  ASSERT_EQ(hostOnly.action, Action::Run) << hostOnly.error;
  EXPECT_TRUE(hostOnly.options.append);
}

TEST(ParseCommandLine, UsageNamesEveryOptionAndTheExitCodes) {
  const std::string_view usage = Usage();
  for (const char* word : {"--no-report", "--report FILE", "--csv FILE", "--bulletins FILE", "--quiet", "--help", "LOG",
                           "0 success", "1 ", "2 bad arguments"}) {
    EXPECT_NE(usage.find(word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace korvan::cli
