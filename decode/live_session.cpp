#include "decode/live_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvan {

bool Recording::Open(const std::string& path, std::string& error) {
  Close();
  // O_NONBLOCK: a named pipe without a reader is refused (ENXIO) instead of stalling the
  // program. Writes block as usual afterwards, so a pipe with a reader loses nothing.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    error = "Cannot open the recording '" + path + "': " + std::strerror(errno);
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  path_ = path;
  bytesWritten_ = 0;
  return true;
}

bool Recording::Append(std::span<const std::uint8_t> bytes, std::string& error) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "Cannot write the recording '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    bytesWritten_ += n;
  }
  return true;
}

void Recording::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LiveSession::Start(const std::string& recordingPath, std::string& error) {
  if (!recording_.Open(recordingPath, error)) return false;
  pass_.Begin(recordingPath);
  running_ = true;
  return true;
}

bool LiveSession::Receive(std::span<const std::uint8_t> bytes, std::string& error) {
  const bool recorded = recording_.IsOpen() && recording_.Append(bytes, error);
  pass_.Feed(bytes);
  return recorded;
}

void LiveSession::Stop() {
  if (!running_) return;
  running_ = false;
  pass_.Finish();
  recording_.Close();
  display_.FinishPass();
}

}  // namespace korvan
