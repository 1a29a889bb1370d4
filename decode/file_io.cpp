/*
 * Shares three POSIX and filesystem helpers: an error text built with strerror, a write loop that
 * copes with short writes and signals, and a test for two paths naming one file.
 */
#include "decode/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace korvan {

std::string DescribeFileError(std::string_view what, const std::string& path, int error) {
  std::string text(what);
  text += " '";
  text += path;
  text += "': ";
  text += std::strerror(error);
  return text;
}

std::size_t WriteAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from the count written. Any error
    // but EINTR ends it with errno left as write set it.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // equivalent fails through ec when either file is missing. weakly_canonical then resolves the
  // existing part of each path and normalises the rest.
  if (fs::equivalent(a, b, ec)) return true;
  std::error_code ecA, ecB;
  const fs::path resolvedA = fs::weakly_canonical(a, ecA);
  const fs::path resolvedB = fs::weakly_canonical(b, ecB);
  return !ecA && !ecB && resolvedA == resolvedB;
}

}  // namespace korvan
