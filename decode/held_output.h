#pragma once
// An output that grows while a live stream comes in and never leaves a gap: what the
// file does not take at once (a full disk, a pipe whose reader is slow) is held back
// in order and tried again later, and the caller is never blocked waiting for it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvan {

// Bytes held back per output before it gives up: hours of a 9600 bd stream.
inline constexpr std::size_t kHoldBackLimit = 16u << 20;

class HeldOutput {
 public:
  // ::write by default; tests put in a disk that fills up and frees space again.
  using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
  enum class Mode {
    Replace,     // an existing file is emptied
    Append,      // an existing file is added to
    NewOrEmpty,  // an existing file that is not empty is refused
  };

  HeldOutput(std::string what, std::size_t limit = kHoldBackLimit);
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Opens without waiting: a named pipe without a reader is refused, not waited for.
  // `error` says why it failed ("Cannot open the recording 'x': …").
  bool Open(const std::string& path, Mode mode, std::string& error);
  // An inherited descriptor such as standard output; it is not closed here. Since its
  // blocking mode is shared with other programs, it is polled before every write.
  void Borrow(int fd, std::string path);
  void Close();

  // Queues the bytes and writes what the file takes now. Nothing is queued once the
  // output has failed (see Failed()).
  void Write(std::string_view bytes);
  // Writes held-back bytes, if any.
  void Retry();
  // Retries until nothing is held back, the output failed, or giveUp() is true.
  void Drain(const std::function<bool()>& giveUp);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  std::int64_t BytesGiven() const { return given_; }
  std::int64_t BytesWritten() const { return written_; }
  std::size_t BytesHeld() const { return held_.size() - heldFrom_; }
  // Given up for good: a hard error, a closed pipe, or more than the limit held back.
  // Everything written before is intact; nothing after it was written.
  bool Failed() const { return failed_; }
  // The reader of a pipe went away (EPIPE).
  bool ReaderGone() const { return readerGone_; }
  // What happened since the last call, for the user (empty when nothing did): the first
  // failure with its reason, the recovery after it, giving up.
  std::string TakeNews();

  void SetWriteFunction(WriteFunction write) { write_ = std::move(write); }

 private:
  void Flush();
  void Fail(std::string why);

  std::string what_;
  std::size_t limit_;
  int fd_ = -1;
  bool owned_ = false;
  bool pollFirst_ = false;
  std::string path_;
  std::string held_;
  std::size_t heldFrom_ = 0;
  std::int64_t given_ = 0;
  std::int64_t written_ = 0;
  bool troubled_ = false;  // a write error is being retried
  bool failed_ = false;
  bool readerGone_ = false;
  std::string news_;
  WriteFunction write_;
};

}  // namespace korvan
