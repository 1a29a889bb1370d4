#pragma once
// The few file operations the core, the report and the command line share.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvan {

// "<what> '<path>': <system message for error>".
std::string DescribeFileError(std::string_view what, const std::string& path, int error);

// Writes all of bytes to fd, retrying after signals; returns how many were written
// (fewer than bytes.size() only on failure, with errno set).
std::size_t WriteAll(int fd, std::string_view bytes);

// True when a and b name the same file: the same existing file (hard or symbolic
// links included), or, for files not yet there, the same path once resolved.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace korvan
