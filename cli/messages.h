#pragma once
// The programs' one voice on standard error: every message starts with the program's name
// ("korvan-decode: "), goes on in lower case, and shows control characters escaped, since file
// names may hold any byte but '/' and NUL and a name holding ESC [31m must not colour the terminal.

#include <cstdio>
#include <string>
#include <string_view>

namespace korvan::cli {

// text with C0 controls, DEL and UTF-8-encoded C1 controls written as \n, \t, \033, \302\233...
std::string EscapeControls(std::string_view text);

// A message of the core, written for the window as a sentence ("Cannot open log file 'x': ..."),
// in the command line's voice: its first word in lower case, no closing full stop.
std::string InOurVoice(std::string message);

inline constexpr std::string_view kDecodeProgram = "korvan-decode";

// "<program>: <message>\n", control characters escaped.
std::string Line(std::string_view message, std::string_view program = kDecodeProgram);

// Writes Line(message, program) to err.
void Tell(std::FILE* err, std::string_view message, std::string_view program = kDecodeProgram);

// A name for a shell command line: as it is when it holds only safe characters, else in single quotes.
std::string ShellWord(std::string_view name);

}  // namespace korvan::cli
