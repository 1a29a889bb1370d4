#include "decode/live_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "decode/file_io.h"

namespace korvan {

bool Recording::Open(const std::string& path, std::string& error) {
  Close();
  // O_NONBLOCK: a named pipe without a reader is refused (ENXIO) instead of stalling the
  // program. Writes block as usual afterwards, so a pipe with a reader loses nothing.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    error = DescribeFileError("Cannot open the recording", path, errno);
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  path_ = path;
  bytesWritten_ = 0;
  return true;
}

bool Recording::Append(std::span<const std::uint8_t> bytes, std::string& error) {
  const std::size_t written =
      WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  bytesWritten_ += static_cast<std::int64_t>(written);
  if (written == bytes.size()) return true;
  error = DescribeFileError("Cannot write the recording", path_, errno);
  return false;
}

void Recording::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LiveSession::Start(const std::string& recordingPath, std::string& error) {
  if (!recording_.Open(recordingPath, error)) return false;
  pass_.Begin(recordingPath, KissMode::RawKiss);  // a TNC's stream, whatever the recording is called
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
