/*
 * Writes a stream of bytes to a file or pipe without blocking the caller. Write appends to held_,
 * and Flush writes as much as the descriptor takes, moving heldFrom_ forward instead of erasing
 * each time. Passing errors (a full disk or quota, a full pipe) keep the bytes held and set
 * troubled_, and Retry or Drain try again later. EPIPE, other hard errors, or going past the limit
 * call Fail, which drops what is held for good. Messages for the user collect in news_ until
 * TakeNews takes them.
 */
#include "decode/held_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "decode/file_io.h"

namespace korvan {

HeldOutput::HeldOutput(std::string what, std::size_t limit)
    : what_(std::move(what)),
      limit_(limit),
      write_([](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }) {}

HeldOutput::~HeldOutput() { Close(); }

bool HeldOutput::Open(const std::string& path, Mode mode, std::string& error) {
  // Close first, so that reopening releases a descriptor this object owns.
  Close();
  // O_NONBLOCK stays on: the description is ours, so a pipe whose reader stalls makes
  // write() return at once instead of holding the whole program up. Files ignore it.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  flags |= mode == Mode::Replace ? O_TRUNC : O_APPEND;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    const int why = errno;
    error = DescribeFileError("Cannot open the " + what_, path, why);
    // A named pipe that nobody reads yet: the system's words for it ("No such device or
    // address") do not say so.
    if (why == ENXIO) error += " (a named pipe with no reader: start the program that reads it first)";
    return false;
  }
  struct stat info {};
  // Only a non-empty regular file is refused; a pipe or device given with NewOrEmpty is accepted.
  if (mode == Mode::NewOrEmpty && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    ::close(fd);
    error = "The " + what_ + " '" + path + "' already holds " + std::to_string(info.st_size) +
            " bytes; choose a new file, or add to it with --append";
    return false;
  }
  fd_ = fd;
  owned_ = true;
  pollFirst_ = false;
  path_ = path;
  return true;
}

void HeldOutput::Borrow(int fd, std::string path) {
  Close();
  fd_ = fd;
  owned_ = false;
  struct stat info {};
  // Anything that is not a regular file, or whose fstat fails, is polled before each write,
  // because its blocking mode is shared.
  pollFirst_ = !(::fstat(fd, &info) == 0 && S_ISREG(info.st_mode));
  path_ = std::move(path);
}

void HeldOutput::Close() {
  // A borrowed descriptor is only forgotten, never closed.
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
}

void HeldOutput::Write(std::string_view bytes) {
  if (failed_ || fd_ < 0 || bytes.empty()) return;
  // Counts every byte offered, including the chunk that trips the limit.
  given_ += static_cast<std::int64_t>(bytes.size());
  // With the default 16 MiB limit and 16 MiB already held, one more byte fails, and the message
  // reads "more than 16 MiB".
  if (BytesHeld() + bytes.size() > limit_) {
    Fail("more than " + std::to_string(limit_ >> 20) + " MiB could not be written");
    return;
  }
  held_.append(bytes);
  Flush();
}

void HeldOutput::Retry() {
  if (!failed_ && fd_ >= 0 && BytesHeld() > 0) Flush();
}

void HeldOutput::Drain(const std::function<bool()>& giveUp) {
  Retry();
  while (!failed_ && BytesHeld() > 0 && !giveUp()) {
    // A regular file always polls writable, so a disk error being retried on one sleeps 20 ms
    // instead of spinning.
    if (pollFirst_ || !troubled_) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Retry();
  }
}

void HeldOutput::Flush() {
  while (BytesHeld() > 0) {
    std::size_t size = BytesHeld();
    if (pollFirst_) {
      // Not our description, so no O_NONBLOCK: write only what poll() promises room for.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) {
        // With no room, stop, unless POLLERR or POLLHUP is set: then write anyway, so that the
        // write's own error, such as EPIPE, is handled below.
        if ((p.revents & (POLLERR | POLLHUP)) == 0) return;
      }
      size = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t n = write_(fd_, held_.data() + heldFrom_, size);
    if (n > 0) {
      heldFrom_ += static_cast<std::size_t>(n);
      written_ += n;
      if (troubled_) {
        troubled_ = false;
        news_ += "The " + what_ + " '" + path_ + "' is written again; nothing was lost.\n";
      }
      continue;
    }
    // A write that returns 0 is treated as a full disk.
    const int error = n < 0 ? errno : ENOSPC;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) break;  // a pipe that is full for now
    if (error == EPIPE) {
      readerGone_ = true;
      Fail("its reader went away");
      return;
    }
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO) {
      // Trouble is reported once until a write succeeds again.
      if (!troubled_) {
        troubled_ = true;
        news_ += DescribeFileError("Cannot write the " + what_, path_, error) + "; " + std::to_string(BytesHeld()) +
                 " bytes are held back and tried again.\n";
      }
      break;
    }
    Fail(std::strerror(error));
    return;
  }
  if (heldFrom_ == held_.size()) {
    held_.clear();
    heldFrom_ = 0;
  } else if (heldFrom_ > (1u << 20) && heldFrom_ * 2 > held_.size()) {
    held_.erase(0, heldFrom_);
    heldFrom_ = 0;
  }
}

void HeldOutput::Fail(std::string why) {
  failed_ = true;
  held_.clear();
  heldFrom_ = 0;
  news_ += "The " + what_ + " '" + path_ + "' ends at byte " + std::to_string(written_) + ": " + why + ".\n";
}

std::string HeldOutput::TakeNews() {
  std::string news;
  news.swap(news_);
  // The last line feed is dropped, so the caller adds its own line end.
  if (!news.empty() && news.back() == '\n') news.pop_back();
  return news;
}

}  // namespace korvan
