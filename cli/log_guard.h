#pragma once
// What a file looks like before a program reads or replaces it: a received log, which nothing
// may write over without --force, or something recognisably not a KISS log (compressed, audio,
// an archive), which is not decoded without --force. Shared by korvan-decode and
// korvan-make-sample, so both follow one rule.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvan::cli {

// "its name ends in .kiss" when path is named as a log (*.kss or *.kiss, any case), else empty.
std::string LooksLikeLogName(const std::string& path);

// Why a file is a received log: its name ends in .kss or .kiss (any case), or it starts with
// FEND. Empty for anything else, and for what cannot be read as a regular file.
std::string LooksLikeLog(const std::string& path);

// When the file at path looks like a received log: the message refusing to let the output
// called role replace it. A log cannot be received again; --force lets it be replaced.
std::optional<std::string> RefuseToReplaceLog(std::string_view role, const std::string& path);

// A kind of file that is recognisably no KISS log, by the bytes it starts with.
struct ForeignFormat {
  enum class Kind { Compressed, Audio, Archive } kind;
  std::string_view name;       // "gzip data", "RIFF/WAVE audio"
  std::string_view unpack;     // Compressed: the program that unpacks it to standard output
  std::string_view extension;  // Compressed: the extension the unpacked log loses (".gz")
};

// The format that head (a file's first bytes) starts with, if it is one of them.
const ForeignFormat* ForeignFormatOf(std::span<const std::uint8_t> head);

// How many first bytes ForeignFormatOf needs to tell every format.
inline constexpr std::size_t kForeignHeadBytes = 16;

// The format of the regular file at path, read from its first bytes; nothing for other
// files, files that cannot be read, and KISS logs.
const ForeignFormat* ForeignFormatOfFile(const std::string& path);

// The format standard input starts with, looked at without taking a byte from it: a file is
// read at its offset, a pipe through a copy of what it holds (waiting for its first bytes).
// Nothing for a terminal or anything else that cannot be looked at.
const ForeignFormat* ForeignFormatOfStandardInput();

}  // namespace korvan::cli
