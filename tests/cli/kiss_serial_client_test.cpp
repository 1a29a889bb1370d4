/*
 * Checks ParseSerialDevice against a table of device strings. A listed baud rate after the last
 * ':' is split off, and 9600 is taken when no rate is given. A colon inside the path is kept: in
 * "...usb-0:2:1.0-port0" the text after the last ':' is "1.0-port0", which is no rate, so the
 * whole string stays the path. An empty device, an empty rate or an unlisted rate is refused.
 */
#include "cli/kiss_serial_client.h"

#include <gtest/gtest.h>

namespace korvan::cli {
namespace {

TEST(ParseSerialDevice, TakesARateAfterTheLastColonOnlyWhenItIsOne) {
  const struct {
    const char* text;
    const char* path;  // nullptr: refused
    int baud;
    const char* error;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0", 9600, ""},
      {"/dev/ttyUSB0:1200", "/dev/ttyUSB0", 1200, ""},
      {"/dev/ttyS1:115200", "/dev/ttyS1", 115200, ""},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 9600, ""},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:4800",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 4800, ""},
      {":9600", nullptr, 0, "the device is empty"},
      {"/dev/ttyS0:", nullptr, 0, "no rate after ':'"},
      {"/dev/ttyS0:9601", nullptr, 0, "the rate '9601' is none of 1200,"},
      {"/dev/ttyS0:99999999999", nullptr, 0, "the rate '99999999999' is none of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SerialDeviceParse parsed = ParseSerialDevice(c.text);
    EXPECT_EQ(parsed.ok, c.path != nullptr);
    if (c.path != nullptr) {
      EXPECT_EQ(parsed.device.path, c.path);
      EXPECT_EQ(parsed.device.baud, c.baud);
    } else {
      // Only the start of the error is compared, so the list of allowed rates that follows "is
      // none of" can grow without changing this table.
      EXPECT_TRUE(parsed.error.starts_with(c.error)) << parsed.error;
    }
  }
}

}  // namespace
}  // namespace korvan::cli
