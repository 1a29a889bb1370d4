/*
 * Fills a ChannelTable from a fixed list of channel names and units. The position of each row in
 * the list is the channel number. InitChannels pads every name with blanks to kChannelNameWidth
 * and copies the unit bytes unchanged.
 */
#include "decode/channels.h"

namespace korvan {
namespace {

// One row of the fixed list. InitChannels pads its name and copies its unit without change.
struct ChannelRow {
  const char* name;  // without the padding
  const char* unit;  // bytes of the 8-bit code page
};

// The degree sign is the code page's one byte 0xB0 (octal 260: an octal escape ends after three digits).
constexpr const char* kDegreesC = "\260C";

// Exactly kChannelCount rows, and the index comment on each is the channel number the table uses.
// Some names, such as "+5V Bus", appear at two indices. An empty unit marks a channel shown as raw
// counts.
constexpr std::array<ChannelRow, kChannelCount> kChannelRows{{
    {"RX D DISC", "kHz"},            // 0
    {"RX D S-Meter", ""},            // 1
    {"RX C DISC", "kHz"},            // 2
    {"RX C S-Meter", ""},            // 3
    {"RX B DISC", "kHz"},            // 4
    {"RX B S-Meter", ""},            // 5
    {"RX A DISC", "kHz"},            // 6
    {"RX A S-Meter", ""},            // 7
    {"RX E/F DISC", "kHz"},          // 8
    {"RX E/F S-Meter", ""},          // 9
    {"+5V Bus", "V"},                // 10
    {"+5V RX Current", "A"},         // 11
    {"+2.5V VREF", "V"},             // 12
    {"+8.5V Bus", "V"},              // 13
    {"IR Detector", ""},             // 14
    {"LO Monitor I", "A"},           // 15
    {"+10V Bus", "V"},               // 16
    {"GasFET BIAS I", "A"},          // 17
    {"Ground REF", "V"},             // 18
    {"+Z Array V", "V"},             // 19
    {"RX Temp", kDegreesC},          // 20
    {"+X (RX) Temp", kDegreesC},     // 21
    {"Battery 1", "V"},              // 22
    {"Battery 2", "V"},              // 23
    {"Battery 3", "V"},              // 24
    {"Battery 4", "V"},              // 25
    {"Battery 5", "V"},              // 26
    {"Battery 6", "V"},              // 27
    {"Battery 7", "V"},              // 28
    {"Battery 8", "V"},              // 29
    {"Array", "V"},                  // 30
    {"+5V Bus", "V"},                // 31
    {"+8.5V Bus", "V"},              // 32
    {"+10V Bus", "V"},               // 33
    {"BCR Set Point", ""},           // 34
    {"BCR Load Current", "A"},       // 35
    {"+8.5V Load Current", "A"},     // 36
    {"+5V Bus Current", "A"},        // 37
    {"-X Array Current", "A"},       // 38
    {"+X Array Current", "A"},       // 39
    {"-Y Array Current", "A"},       // 40
    {"+Y Array Current", "A"},       // 41
    {"-Z Array Current", "A"},       // 42
    {"+Z Array Current", "A"},       // 43
    {"Ext Power Current", "A"},      // 44
    {"BCR Input Current", "A"},      // 45
    {"BCR Output Current", "A"},     // 46
    {"Battery 1 Temp", kDegreesC},   // 47
    {"Battery 2 Temp", kDegreesC},   // 48
    {"Baseplate Temp", kDegreesC},   // 49
    {"PSK TX RF Output", "W"},       // 50
    {"RC PSK TX Output", "W"},       // 51
    {"PSK TX HPA Temp", kDegreesC},  // 52
    {"+Y Array Temp", kDegreesC},    // 53
    {"RC PSK HPA Temp", kDegreesC},  // 54
    {"RC PSK BP Temp", kDegreesC},   // 55
    {"+Z Array Temp", kDegreesC},    // 56
    {"S Band HPA Temp", kDegreesC},  // 57
    {"S Band TX Output", "W"},       // 58
}};

}  // namespace

void InitChannels(ChannelTable& channels) {
  for (int k = 0; k < kChannelCount; ++k) {
    std::string name = kChannelRows[k].name;
    // resize pads a shorter name with blanks and would also cut a longer one, so every stored name
    // is exactly 19 bytes. "Array" becomes "Array" followed by 14 blanks.
    name.resize(kChannelNameWidth, ' ');
    // Each entry is replaced whole, so nothing from an earlier call survives.
    channels[k] = ChannelInfo{std::move(name), kChannelRows[k].unit};
  }
}

}  // namespace korvan
