#include "decode/address.h"

#include <gtest/gtest.h>

#include "decode/kiss_reader.h"
#include "tests/support/test_frames.h"

namespace korvan {
namespace {

// Puts the seven address bytes at positions 2..8 of a fresh reader's buffer.
std::string DecodeDestination(const std::string& seven) {
  KissReader reader;
  testing::ReadAll(reader, "\xC0" + std::string(1, '\0') + seven + "\xC0");
  return DecodeAddress(reader, kDestinationAddress);
}

struct AddressCase {
  std::string bytes;
  std::string text;
};

class AddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressCases, DecodesToText) { EXPECT_EQ(DecodeDestination(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Ax25, AddressCases,
    ::testing::Values(AddressCase{"\x82\x84\x86\x40\x40\x40\x60", "ABC"},
                      AddressCase{"\x82\x84\x86\x40\x40\x40\x62", "ABC-1"},
                      AddressCase{"\x82\x84\x86\x40\x40\x40\x7E", "ABC-15"},
                      AddressCase{"\x83\x84\x86\x40\x40\x40\x60", "ABC"},  // bit 0 of a call byte is lost
                      AddressCase{"\x82\x84\x86\x40\x40\x40\xE1", "ABC"},  // C, reserved and extension bits
                      AddressCase{"\x40\x82\x40\x84\x40\x40\x60", "A B"},  // inner blanks stay
                      AddressCase{"\x40\x40\x40\x40\x40\x40\x64", "-2"},   // all blanks
                      AddressCase{std::string("\x82\x00\x84\x40\x40\x40\x60", 7), std::string("A\0B", 3)}));

// An address read near or past the buffer's ends takes zeros for the positions it lacks.
TEST(Address, FieldsAtTheBufferEndsReadZerosBeyondIt) {
  KissReader reader;
  std::string frame(kFrameBufferSize, '\x40');                     // blanks
  frame.replace(kFrameBufferSize - 5, 5, "\x82\x84\x86\x88\x62");  // positions 508..512
  frame.replace(0, 4, "\x82\x84\x40\x62");                         // positions 1..4
  testing::ReadAll(reader, "\xC0" + frame + "\xC0");
  EXPECT_EQ(DecodeAddress(reader, kFrameBufferSize - 4), std::string("ABCD1\0", 6));
  EXPECT_EQ(DecodeAddress(reader, kFrameBufferSize - 1), std::string("D1\0\0\0\0", 6));
  EXPECT_EQ(DecodeAddress(reader, -2), std::string("\0\0\0AB", 5) + "-1");
}

TEST(Address, ShiftHelpersGiveThePlainShift) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(ShiftRightOnce(static_cast<std::uint8_t>(v)), v >> 1);
    EXPECT_EQ(ShiftRightBits(static_cast<std::uint8_t>(v), 1), v >> 1);
  }
  EXPECT_EQ(BytePower(2, 0), 1);
  EXPECT_EQ(BytePower(2, 7), 128);
}

}  // namespace
}  // namespace korvan
