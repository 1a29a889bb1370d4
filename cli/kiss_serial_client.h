#pragma once
// A KISS TNC on a serial line for the command line: the device opened raw (8N1, no echo, no
// line discipline) and locked against a second user, read until it goes away, and opened
// again when it comes back (a USB adapter unplugged and plugged in).

#include <chrono>
#include <string>
#include <string_view>

#include "cli/kiss_tcp_client.h"

namespace korvan::cli {

inline constexpr int kDefaultSerialBaud = 9600;

struct SerialDevice {
  std::string path;
  int baud = kDefaultSerialBaud;
};

struct SerialDeviceParse {
  bool ok = false;
  SerialDevice device;
  std::string error;  // when !ok: what is wrong, for the user
};

// "DEVICE" or "DEVICE:BAUD". A text after the last colon that is not all digits belongs to
// the device's name (/dev/serial/by-path names hold colons). Refused: an empty device, and
// a rate the serial driver interface has no speed for (1200 to 460800 bd).
SerialDeviceParse ParseSerialDevice(std::string_view text);

// Runs until hooks.stopRequested() is true: opens the device, delivers what it reads to
// hooks.bytes, and after a failure to open or a lost device tries again every retryDelay,
// telling each change of state once. hooks.resolve is not used.
void RunKissSerialClient(const SerialDevice& device, const TcpClientHooks& hooks,
                         std::chrono::milliseconds retryDelay = std::chrono::seconds(3));

}  // namespace korvan::cli
