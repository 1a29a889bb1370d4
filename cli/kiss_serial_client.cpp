/*
 * Opens a serial device as a raw 8-bit line under an exclusive lock, hands what it reads to
 * hooks.bytes, and opens it again after it fails to open or goes away. RunKissSerialClient loops
 * over Device::Open, which returns an empty string on success or a reason. On success,
 * ReadUntilLost runs the shared poll loop ReadUntilLostOrStopped with a read step that tells a
 * hang-up apart from an empty read that means nothing. The descriptor is then closed, and
 * WaitOrStop spaces out the next try. ParseSerialDevice checks the rate against the same speed
 * table Open uses.
 */
#include "cli/kiss_serial_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace korvan::cli {
namespace {

// Size of the buffer each ReadUntilLost call allocates once and reuses for every read() while the
// device stays open.
constexpr std::size_t kReadBytes = 64 * 1024;

struct Speed {
  int baud;
  speed_t code;
};
// ParseSerialDevice accepts only these rates. Open looks the baud up here for its termios code; a
// baud not listed leaves the line's current speed as it is.
constexpr Speed kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
                             {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}};

// Owns one descriptor, with -1 meaning closed. Copying is deleted so that only one owner ever
// closes it.
class Device {
 public:
  Device() = default;
  ~Device() { Close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);  // also lets go of the lock
    fd_ = -1;
  }

  // Opens, locks and sets up the line; the reason when it fails.
  std::string Open(const SerialDevice& device) {
    // A second Open first drops the earlier descriptor and its lock, so a retry never leaks one.
    Close();
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK makes read()
    // return EAGAIN instead of waiting, which the read step treats as "try again".
    fd_ = ::open(device.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return std::strerror(errno);
    // One reader only: a second one would take bytes out of the middle of frames.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved before Close, because close() may overwrite it.
      const int error = errno;
      Close();
      return error == EWOULDBLOCK ? "in use by another program" : std::strerror(error);
    }
    termios line{};
    if (::tcgetattr(fd_, &line) != 0) {
      const int error = errno;
      Close();
      return error == ENOTTY ? "not a serial device" : std::strerror(error);
    }
    ::ioctl(fd_, TIOCEXCL);  // refuses other opens too (except to root)
    ::cfmakeraw(&line);      // no echo, no line editing, no CR/LF or flow-control bytes taken
    // Clears the size bits, parity, the second stop bit and hardware flow control; the next line
    // then sets 8 data bits, ignores the modem control lines and turns the receiver on.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A blocking read would return after one byte with no timer; with O_NONBLOCK it returns at
    // once anyway.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    const auto speed =
        std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [&](const Speed& s) { return s.baud == device.baud; });
    if (speed != std::end(kSpeeds)) {
      ::cfsetispeed(&line, speed->code);
      ::cfsetospeed(&line, speed->code);
    }
    // TCSANOW applies the settings immediately, without waiting for pending output.
    if (::tcsetattr(fd_, TCSANOW, &line) != 0) {
      const int error = errno;
      Close();
      return std::strerror(error);
    }
    // The empty string is the success signal that RunKissSerialClient tests with failure.empty().
    return {};
  }

 private:
  int fd_ = -1;
};

// Reads until the device goes away or a stop request; true when stopped. Bytes the driver
// still holds when it reports a hang-up are read first.
bool ReadUntilLost(int fd, const TcpClientHooks& hooks, std::string& why) {
  std::vector<std::uint8_t> buffer(kReadBytes);
  return ReadUntilLostOrStopped(
      fd, hooks,
      [&](short revents, std::string& lost) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        const int error = n < 0 ? errno : 0;
        if (n > 0) {
          hooks.bytes(std::span(buffer.data(), static_cast<std::size_t>(n)));
          return true;
        }
        const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // An interrupted or empty read with no hang-up flag is a wake-up with nothing in it, so
        // polling goes on.
        if ((error == EINTR || error == EAGAIN) && !hungUp) return true;
        // A USB adapter pulled out, or the far end of a pseudo-terminal closed.
        const bool gone = n == 0 || hungUp || error == EIO || error == ENXIO || error == ENODEV;
        lost = gone ? "the device went away" : std::strerror(error);
        return false;
      },
      why);
}

}  // namespace

// Splits at the last colon. "/dev/ttyUSB0:9600" gives path "/dev/ttyUSB0" at 9600 bd. "/dev/x:1.0"
// keeps the whole text as the path at the default rate. "/dev/ttyUSB0:" is refused for its missing
// rate, and ":9600" for its empty path.
SerialDeviceParse ParseSerialDevice(std::string_view text) {
  SerialDeviceParse result;
  const std::size_t colon = text.rfind(':');
  std::string_view path = text;
  if (colon != std::string_view::npos) {
    const std::string_view rate = text.substr(colon + 1);
    if (rate.empty()) {
      result.error = "no rate after ':'";
      return result;
    }
    const bool digits =
        !rate.empty() && std::all_of(rate.begin(), rate.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      path = text.substr(0, colon);
      int baud = 0;
      // An overflowing rate such as "99999999999" sets ec to result_out_of_range, so it falls into
      // the "none of" message like any unlisted rate.
      const auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), baud);
      const bool known =
          ec == std::errc() && end == rate.data() + rate.size() &&
          std::any_of(std::begin(kSpeeds), std::end(kSpeeds), [&](const Speed& s) { return s.baud == baud; });
      if (!known) {
        result.error = "the rate '" + std::string(rate) +
                       "' is none of 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                       "115200, 230400, 460800";
        return result;
      }
      result.device.baud = baud;
    }
  }
  if (path.empty()) {
    result.error = "the device is empty";
    return result;
  }
  result.device.path = path;
  result.ok = true;
  return result;
}

void RunKissSerialClient(const SerialDevice& device, const TcpClientHooks& hooks,
                         std::chrono::milliseconds retryDelay) {
  const std::string name = device.path;
  // Whole seconds, rounded down but at least 1: 3000 ms gives "3 s", and 500 ms gives "1 s".
  const std::string retrying =
      "retrying every " + std::to_string(std::max<long long>(1, retryDelay.count() / 1000)) + " s";
  // Counts tries since the last successful open; it is reset there, so the "(attempt N)" suffixes
  // start again after each loss.
  int attempts = 0;
  std::string lastFailure;
  hooks.state("opening " + name + " at " + std::to_string(device.baud) + " bd");
  Device line;
  while (!hooks.stopRequested()) {
    ++attempts;
    const std::string failure = line.Open(device);
    if (failure.empty()) {
      hooks.state("opened " + name + (attempts > 1 ? " (attempt " + std::to_string(attempts) + ")" : ""));
      attempts = 0;
      lastFailure.clear();
      std::string why;
      const bool stopped = ReadUntilLost(line.fd(), hooks, why);
      // Closing here also releases the lock and TIOCEXCL for the whole wait before the next Open.
      line.Close();
      if (stopped) return;
      hooks.state(name + " lost (" + why + "); " + retrying);
    } else if (failure != lastFailure) {
      hooks.state("cannot open " + name + " (" + failure + "); " + retrying + " (attempt " + std::to_string(attempts) +
                  ")");
      lastFailure = failure;
    }
    // The wait also follows a lost device, so a device that vanishes at once is not reopened in a
    // tight loop.
    if (WaitOrStop(hooks, retryDelay)) return;
  }
}

}  // namespace korvan::cli
