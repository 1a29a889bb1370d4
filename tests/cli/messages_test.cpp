/*
 * Checks the command line's message helpers: control bytes in text become visible escapes, core
 * sentences lose their capital start and closing period, and shell words are single-quoted only
 * when they hold a space or a quote.
 */
#include "cli/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace korvan::cli {
namespace {

TEST(Messages, ControlCharactersAreEscaped) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain 'name.kss' \xC3\xA9t\xC3\xA9", "plain 'name.kss' \xC3\xA9t\xC3\xA9"},
      {"\x1B[31mred", "\\033[31mred"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0del\x7F", 8), "nul\\000del\\177"},
      {"csi \xC2\x9B"
       "31m, nbsp \xC2\xA0",
       "csi \\302\\23331m, nbsp \xC2\xA0"},
  };
  // Newline, tab and carriage return get letter escapes; other control bytes become three-digit
  // octal, including the NUL kept by the explicit length 8.
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown);
  // Line adds the program name before the escaped text and one newline after it.
  EXPECT_EQ(Line("cannot open 'x\x1B'"), "korvan-decode: cannot open 'x\\033'\n");
}

TEST(Messages, CoreSentencesTakeTheCommandLinesVoice) {
  EXPECT_EQ(InOurVoice("Cannot open log file 'Pass.kss': No such file or directory"),
            "cannot open log file 'Pass.kss': No such file or directory");
  EXPECT_EQ(InOurVoice("The report 'a.tlm' would be the log itself; no report was written."),
            "the report 'a.tlm' would be the log itself; no report was written");
  // A leading acronym keeps its capitals, and a trailing ellipsis is kept.
  EXPECT_EQ(InOurVoice("KISS frames ..."), "KISS frames ...");
  EXPECT_EQ(InOurVoice(""), "");
}

TEST(Messages, ShellWordsAreQuotedOnlyWhenNeeded) {
  EXPECT_EQ(ShellWord("logs/pass.kss.gz"), "logs/pass.kss.gz");
  EXPECT_EQ(ShellWord("my pass.kss.gz"), "'my pass.kss.gz'");
  // An embedded quote ends the quoting, adds an escaped quote and reopens it.
  EXPECT_EQ(ShellWord("it's.gz"), "'it'\\''s.gz'");
}

}  // namespace
}  // namespace korvan::cli
