/*
 * Tests ParseCommandLine by passing argument lists and checking the resulting action (Run, Help,
 * Version, ListChannels or Error), the filled Options fields, or a piece of the error message.
 * Most tests are tables of cases checked in a loop, so one bad case does not hide the others. The
 * tests also hold Usage to the same option list as OptionNames by reading option names out of the
 * help text with a regex. They check that VersionText starts with the program's name and version,
 * and that each entry of the Outputs table is a known option with a role of its own.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korvan::cli {
namespace {

using Action = ParsedCommandLine::Action;

// Lets a test write a brace list of string literals. The literals have static storage, so the
// string_views stay valid for the whole test.
ParsedCommandLine Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

// Sets only the six fields the first test compares, in the order noReport, quiet, report, csv,
// bulletins, logs. Every other Options field keeps its default and is never checked.
Options Expect(bool noReport, bool quiet, std::string report, std::string csv, std::string bulletins,
               std::vector<std::string> logs) {
  Options o;
  o.noReport = noReport;
  o.quiet = quiet;
  o.reportPath = std::move(report);
  o.csvPath = std::move(csv);
  o.bulletinsPath = std::move(bulletins);
  o.logPaths = std::move(logs);
  return o;
}

// Options may come before or after LOGs. "--" ends option parsing, so "--odd-name.kss" becomes a
// LOG. "-" as a LOG is standard input and passes only with --report FILE or --no-report.
// "--bulletins=a=b" splits at the first "=", which gives "a=b".
TEST(ParseCommandLine, AcceptsTheDocumentedForms) {
  const struct {
    std::vector<std::string_view> args;
    Options expected;
  } cases[] = {
      {{"pass.kss"}, Expect(false, false, "", "", "", {"pass.kss"})},
      {{"--no-report", "--quiet", "pass.kss"}, Expect(true, true, "", "", "", {"pass.kss"})},
      {{"pass.kss", "--report", "out/r.tlm"}, Expect(false, false, "out/r.tlm", "", "", {"pass.kss"})},
      {{"--csv", "-", "--bulletins", "b.txt", "pass.kss"}, Expect(false, false, "", "-", "b.txt", {"pass.kss"})},
      {{"--report", "-", "pass.kss"}, Expect(false, false, "-", "", "", {"pass.kss"})},
      {{"--", "--odd-name.kss"}, Expect(false, false, "", "", "", {"--odd-name.kss"})},
      {{"a.kss", "b.kss", "--csv", "all.csv", "c"}, Expect(false, false, "", "all.csv", "", {"a.kss", "b.kss", "c"})},
      {{"--no-report", "-"}, Expect(true, false, "", "", "", {"-"})},
      {{"--report", "r.tlm", "-"}, Expect(false, false, "r.tlm", "", "", {"-"})},
      {{"--no-report", "a.kss", "-"}, Expect(true, false, "", "", "", {"a.kss", "-"})},
      // --opt=VALUE takes everything after the first "=", a leading "-" included.
      {{"--csv=out.csv", "--report=-", "--bulletins=a=b", "pass.kss"},
       Expect(false, false, "-", "out.csv", "a=b", {"pass.kss"})},
      {{"--csv=-odd.csv", "pass.kss"}, Expect(false, false, "", "-odd.csv", "", {"pass.kss"})},
      {{"--no-report", "--", "-", "-h"}, Expect(true, false, "", "", "", {"-", "-h"})},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    // Several cases share a first argument (for example "pass.kss" or "--no-report"), so the trace
    // points to a group of cases, not always to one.
    SCOPED_TRACE(c.args.front());
    // Once the action is not Run, the options of that parse mean nothing, so the test stops here
    // and prints the parser's error.
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_EQ(parsed.options.noReport, c.expected.noReport);
    EXPECT_EQ(parsed.options.quiet, c.expected.quiet);
    EXPECT_EQ(parsed.options.reportPath, c.expected.reportPath);
    EXPECT_EQ(parsed.options.csvPath, c.expected.csvPath);
    EXPECT_EQ(parsed.options.bulletinsPath, c.expected.bulletinsPath);
    EXPECT_EQ(parsed.options.logPaths, c.expected.logPaths);
  }
}

// The mode stays nullopt unless --raw-kiss or --kss-log is given, even for a LOG named *.kiss.
// Giving the same flag twice is accepted. An upper-case "R.KISS" still passes the *.kiss rule for
// --record.
TEST(ParseCommandLine, ReadingModeIsTheNamesUnlessGiven) {
  const struct {
    std::vector<std::string_view> args;
    std::optional<KissMode> mode;
  } cases[] = {
      {{"pass.kss"}, std::nullopt},
      {{"pass.kiss"}, std::nullopt},
      {{"--raw-kiss", "pass.kss"}, KissMode::RawKiss},
      {{"pass.kiss", "--kss-log"}, KissMode::KssLog},
      {{"--raw-kiss", "--raw-kiss", "pass.kss"}, KissMode::RawKiss},
      {{"--kiss-tcp", "127.0.0.1:8001", "--record", "r.kiss", "--raw-kiss"}, KissMode::RawKiss},
      {{"--kiss-tcp", "127.0.0.1:8001", "--record", "R.KISS"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_EQ(parsed.options.mode, c.mode) << c.args.front();
  }
}

// --help or -h wins over --version and over unknown options, in any order. --version wins over
// unknown options. After "--", "--help" is only a LOG name, so the action is Run. --list-channels
// gives ListChannels even next to --archive.
TEST(ParseCommandLine, HelpAndVersionWinEvenAmongBadArguments) {
  const struct {
    std::vector<std::string_view> args;
    Action action;
  } cases[] = {
      {{"--help"}, Action::Help},
      {{"-h"}, Action::Help},
      {{"--bogus", "--help"}, Action::Help},
      {{"--version", "-h"}, Action::Help},
      {{"--version"}, Action::Version},
      {{"--csvv", "--version"}, Action::Version},
      {{"--", "--help"}, Action::Run},  // a LOG named --help
      {{"--list-channels"}, Action::ListChannels},
      {{"--archive", "a.db", "--list-channels"}, Action::ListChannels},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.args).action, c.action) << c.args.front();
  // Checks the first line of the version text exactly, newline included.
  EXPECT_TRUE(VersionText().starts_with("korvan-decode 1.0 beta\n"));
}

// Each reason only has to appear somewhere in the message. "--csv --quiet" shows that a word
// starting with "--" is not taken as a FILE value. Empty values and empty LOG names are refused. A
// name close to a known option gets a "did you mean" suggestion. The "=" form is checked for empty
// values, for flags that take no value, and for unknown names.
TEST(ParseCommandLine, RejectsBadArgumentsWithAReason) {
  const struct {
    std::vector<std::string_view> args;
    const char* reason;  // part of the message
  } cases[] = {
      {{}, "no LOG"},
      {{"--quiet"}, "no LOG"},
      {{"-"}, "give --report FILE or --no-report"},
      {{"--csv", "x.csv", "-"}, "give --report FILE or --no-report"},
      {{"--no-report", "-", "-"}, "standard input (-) can be a LOG only once"},
      {{"--report", "r.tlm", "a.kss", "b.kss"}, "several LOGs"},
      {{"--verbose", "a.kss"}, "unknown option '--verbose'"},
      {{"-x", "a.kss"}, "unknown option '-x'"},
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
      {{"--raw-kiss", "--kss-log", "a.kss"}, "contradict"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--kss-log"}, "live input is always raw KISS"},
      // A recording is raw KISS; under another name a file pass would read it as a .kss log.
      {{"--kiss-tcp", "h:1", "--record", "r.kss"}, "--record needs a FILE named *.kiss"},
      {{"--kiss-tcp", "h:1", "--record", "r"}, "drops every byte 10"},
      {{"--csvv", "x", "a.kss"}, "unknown option '--csvv'; did you mean '--csv'?"},
      {{"--no-reprot", "a.kss"}, "unknown option '--no-reprot'; did you mean '--no-report'?"},
      {{"--bull", "x", "a.kss"}, "did you mean '--bulletins'?"},
      {{"--csv=", "a.kss"}, "--csv needs a FILE"},
      {{"--quiet=yes", "a.kss"}, "--quiet takes no value"},
      {{"--frob=1", "a.kss"}, "unknown option '--frob'"},
  };
  // EXPECT rather than ASSERT, so every failing case in the table is reported in one run.
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::Error) << c.reason;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "got: " << parsed.error;
  }
}

// Compares the whole message, which shows that no "; did you mean" suffix is added when no known
// option is close to the name.
TEST(ParseCommandLine, FarOffNamesGetNoSuggestion) {
  const ParsedCommandLine parsed = Parse({"--verbose", "a.kss"});
  EXPECT_EQ(parsed.error, "unknown option '--verbose'");
}

// Sources keep command-line order whether given as "--kiss-tcp X" or "--kiss-tcp=X". The serial
// flag is set only for --kiss-serial.
TEST(ParseCommandLine, SeveralLiveSourcesAreKeptInTheOrderGiven) {
  const std::vector<std::string_view> args = {"--kiss-tcp",     "127.0.0.1:8001", "--kiss-serial", "/dev/ttyUSB0:1200",
                                              "--kiss-tcp=h:2", "--record",       "r.kiss"};
  const ParsedCommandLine parsed = ParseCommandLine(args);
  ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
  ASSERT_EQ(parsed.options.sources.size(), 3u);
  EXPECT_FALSE(parsed.options.sources[0].serial);
  EXPECT_EQ(parsed.options.sources[0].text, "127.0.0.1:8001");
  EXPECT_TRUE(parsed.options.sources[1].serial);
  EXPECT_EQ(parsed.options.sources[1].text, "/dev/ttyUSB0:1200");
  EXPECT_EQ(parsed.options.sources[2].text, "h:2");
}

// Live ports must be 1 to 65535, while --serve-kiss also accepts 0 for any free port. An IPv6 host
// needs brackets, and brackets are refused around anything else. LOGs and live sources exclude
// each other. The forwarding options need --station, and a place given by --locator or --position.
TEST(ParseCommandLine, BadLiveArgumentsAreUsageErrors) {
  const struct {
    std::vector<std::string_view> args;
    const char* reason;
  } cases[] = {
      {{"--kiss-tcp", "127.0.0.1:8001"}, "needs --record"},
      {{"--kiss-tcp", "localhost:0", "--record", "r.kiss"}, "1 to 65535"},
      {{"--kiss-tcp", "localhost:70000", "--record", "r.kiss"}, "1 to 65535"},
      {{"--kiss-tcp", "", "--record", "r.kiss"}, "--kiss-tcp needs a HOST[:PORT], not an empty text"},
      {{"--kiss-tcp", " 127.0.0.1:8001", "--record", "r.kiss"}, "blank"},
      {{"--kiss-tcp", "[127.0.0.1]:8001", "--record", "r.kiss"}, "only for IPv6"},
      {{"--kiss-tcp", "::1:8001", "--record", "r.kiss"}, "in brackets"},
      {{"--append", "a.kss"}, "--append goes with --kiss-tcp"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "a.kss"}, "exclude"},
      {{"--record", "r.kiss", "a.kss"}, "--record goes with --kiss-tcp"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--csv", "-"}, "standard output"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--retry", "0"}, "--retry needs"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--csv", "r.kiss"}, "same file"},
      {{"--kiss-serial", "/dev/ttyUSB0"}, "--kiss-serial needs --record"},
      {{"--kiss-serial", "/dev/ttyUSB0:9601", "--record", "r.kiss"}, "the rate '9601' is none of"},
      {{"--kiss-serial", "/dev/ttyUSB0", "--kiss-tcp", "h:1", "--record", "r.kiss", "--serve-kiss", "8002"},
       "--serve-kiss serves one source"},
      {{"--kiss-tcp", "h:1", "--kiss-tcp", "h:0", "--record", "r.kiss"}, "1 to 65535"},
      {{"--kiss-serial", "/dev/ttyUSB0", "--record", "r.kiss", "a.kss"}, "a LOG and --kiss-serial exclude"},
      {{"--serve-kiss", "8002", "a.kss"}, "--serve-kiss goes with --kiss-tcp or --kiss-serial"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--serve-kiss", "::1:8002"}, "in brackets"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--serve-kiss", "host:"}, "0 (any free one) to 65535"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--serve-kiss", "70000"}, "0 (any free one) to 65535"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--serve-kiss-clients", "4"}, "goes with --serve-kiss"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--serve-kiss", "0", "--serve-kiss-clients", "0"}, "from 1 to 1000"},
      {{"--forward", "http://x/", "a.kss"}, "--forward goes with --kiss-tcp or --kiss-serial"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--forward", "http://x/", "--locator", "JO62"}, "needs --station"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--forward", "http://x/", "--station", "ZX4TST"}, "station's place"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--forward", "ftp://x/", "--station", "Z", "--locator", "JO62"},
       "http:// or https://"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--forward", "http://x/", "--station", "Z", "--locator", "ZZ99"},
       "--locator: 'ZZ99' is no Maidenhead locator"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--forward", "http://x/", "--station", "Z", "--position", "1,2",
        "--norad", "0"},
       "--norad needs"},
      {{"--kiss-tcp", "h:1", "--record", "r.kiss", "--locator", "JO62"}, "go with --forward URL"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.action, Action::Error) << c.reason;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "got: " << parsed.error;
  }
  // A bracketed IPv6 host with a port, plus --retry 5, parses, and no LOG is needed in live mode.
  const ParsedCommandLine ok = ParseCommandLine(std::vector<std::string_view>{
      "--kiss-tcp", "[::1]:8100", "--record", "r.kiss", "--retry", "5", "--no-report", "--quiet"});
  ASSERT_EQ(ok.action, Action::Run) << ok.error;
  ASSERT_EQ(ok.options.sources.size(), 1u);
  EXPECT_EQ(ok.options.sources[0].text, "[::1]:8100");
  EXPECT_EQ(ok.options.retrySeconds, 5);
  EXPECT_TRUE(ok.options.logPaths.empty());
  // --append defaults to false and is set only when given. The next case also shows that a host
  // with no port is accepted.
  EXPECT_FALSE(ok.options.append);
  const ParsedCommandLine hostOnly =
      ParseCommandLine(std::vector<std::string_view>{"--kiss-tcp", "localhost", "--record", "r.kiss", "--append"});
  ASSERT_EQ(hostOnly.action, Action::Run) << hostOnly.error;
  EXPECT_TRUE(hostOnly.options.append);
}

// The options a help line starts with ("  -q, --quiet  ...", "      --csv FILE  ..."): what the man
// page lists and the bash completion offers.
std::set<std::string> OptionColumn(std::string_view help) {
  // A set, so a short option and its long form each count once, and the order of the help lines
  // does not matter.
  std::set<std::string> names;
  // Matches two spaces, a one-letter short option, a comma and a space, or else six spaces, then a
  // long option of lower-case letters and hyphens. For "  -q, --quiet  ..." the groups are "-q"
  // and "--quiet"; for "      --csv FILE  ..." group 1 is empty and group 2 is "--csv". Lines with
  // any other indent are skipped. The regex is static, so it is compiled once.
  static const std::regex entry(R"(^(?:  (-[a-zA-Z]), |      )(--[a-z-]+))");
  std::istringstream lines{std::string(help)};
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, match, entry)) continue;
    // Group 1 takes part in the match only on lines that have a short option.
    if (match[1].matched) names.insert(match[1].str());
    names.insert(match[2].str());
  }
  return names;
}

TEST(ParseCommandLine, UsageListsExactlyTheOptionsAndEndsWhereToReportBugs) {
  const std::string_view usage = Usage();
  const std::vector<std::string_view> known = OptionNames();
  // Set equality checks both ways: every option in the help column is known, and every known
  // option has a help line.
  EXPECT_EQ(OptionColumn(usage), std::set<std::string>(known.begin(), known.end()));
  // The GNU form help2man reads: "Usage:" and "  or:" lines, sections, the bug address last.
  EXPECT_TRUE(usage.starts_with("Usage: korvan-decode [OPTION]... LOG...\n  or:  korvan-decode --kiss-tcp "));
  EXPECT_TRUE(usage.ends_with("\n\nReport bugs to the KORVAN Telemetry Decoder's issue tracker.\n"));
  // "--force" is checked separately because it has no table of cases here.
  for (const char* word : {"\nOptions:\n", "\nExit status:\n", "  0   success", "  2   bad arguments", "--force"}) {
    EXPECT_NE(usage.find(word), std::string_view::npos) << word;
  }
}

// -V wins over unknown options just as --version does. -q sets quiet and --force sets force. A
// short option followed by "=value" is an error.
TEST(ParseCommandLine, ShortOptionsAndForce) {
  EXPECT_EQ(Parse({"-V"}).action, Action::Version);
  EXPECT_EQ(Parse({"--bogus", "-V"}).action, Action::Version);
  const ParsedCommandLine quiet = Parse({"-q", "--force", "pass.kss"});
  ASSERT_EQ(quiet.action, Action::Run) << quiet.error;
  EXPECT_TRUE(quiet.options.quiet);
  EXPECT_TRUE(quiet.options.force);
  EXPECT_EQ(Parse({"-q=1", "pass.kss"}).action, Action::Error);
}

// Whether standard input is a terminal or redirected changes only the message. A terminal gives
// exactly "no LOG given"; when input is redirected, the message adds a hint to give "-" as the
// LOG.
TEST(ParseCommandLine, AMissingLogHintsAtStandardInputWhenItIsRedirected) {
  const std::vector<std::string_view> none{"--no-report"};
  EXPECT_EQ(ParseCommandLine(none, StandardInput::Terminal).error, "no LOG given");
  EXPECT_NE(ParseCommandLine(none, StandardInput::Redirected).error.find("give - as the LOG"), std::string::npos);
}

// For each entry, the option must be known, its role must be unique (set insert returns false on a
// repeat), and OutputOf on the entry's member pointer must lead back to the same option.
TEST(Outputs, EveryOutputIsAnOptionWithARole) {
  const std::vector<std::string_view> known = OptionNames();
  std::set<std::string_view> roles;
  for (const OutputFile& output : Outputs()) {
    EXPECT_NE(std::find(known.begin(), known.end(), output.option), known.end()) << output.option;
    EXPECT_TRUE(roles.insert(output.role).second) << output.role;
    EXPECT_EQ(OutputOf(output.path).option, output.option);
  }
  // The CSV file is an output that gets replaced, while the --record file is a recording.
  EXPECT_EQ(OutputOf(&Options::csvPath).kind, OutputKind::Replaced);
  EXPECT_EQ(OutputOf(&Options::recordPath).kind, OutputKind::Recording);
}

}  // namespace
}  // namespace korvan::cli
