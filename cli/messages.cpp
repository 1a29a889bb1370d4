/*
 * Formats messages for standard error. EscapeControls rewrites control bytes as backslash escapes,
 * Line puts the program name in front and a newline after, and Tell writes that line to a stream.
 * InOurVoice recases a sentence-style message before it goes to Line. ShellWord quotes a name for
 * a shell command line.
 */
#include "cli/messages.h"

#include <cctype>

namespace korvan::cli {

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto octal = [&](unsigned char c) {
    out += '\\';
    // Three octal digits from the top two bits down, so ESC (0x1B) gives \033.
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // At the end of the text next is 0, so a lone trailing 0xC2 fails the C1 test and is copied
    // unchanged.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      octal(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F: terminal controls too
      octal(c);
      octal(next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string InOurVoice(std::string message) {
  // "Cannot ..." and "The report ..." become lower case; "KISS ..." stays as it is.
  if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
      std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  // "Done." loses its stop, but "Wait..." keeps all three dots.
  if (message.ends_with('.') && !message.ends_with("..")) message.pop_back();
  return message;
}

std::string Line(std::string_view message, std::string_view program) {
  return std::string(program) + ": " + EscapeControls(message) + "\n";
}

void Tell(std::FILE* err, std::string_view message, std::string_view program) {
  const std::string line = Line(message, program);
  std::fwrite(line.data(), 1, line.size(), err);
}

std::string ShellWord(std::string_view name) {
  const bool plain = !name.empty() && name.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_.,/+:@%") == std::string_view::npos;
  if (plain) return std::string(name);
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace korvan::cli
