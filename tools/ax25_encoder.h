#pragma once
// Our own AX.25 + KISS encoder: builds the frames that the sample generator,
// the tests and the fuzz seeds feed to the decoder.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan::encoder {

// Seven address bytes: the call sign blank-padded to six characters and shifted
// left by one bit, then the SSID byte (0x60 | ssid << 1, plus the extension bit when last).
std::string EncodeAddress(std::string_view call, int ssid, bool last);

// A KISS command byte (port 0, data), destination, source, control 0x03, PID 0xF0, info.
std::string Ax25Frame(std::string_view destination, int destinationSsid, std::string_view source, int sourceSsid,
                      std::string_view info);

// FEND, the frame with FEND and FESC escaped, FEND.
std::string KissWrap(std::string_view frame);

// A receiver's KISS timestamp frame: command 0x09, then ms (since 1970 UTC) as eight
// big-endian bytes, KISS-escaped; it dates the frame after it.
std::string TimestampFrame(std::uint64_t ms);

// The information field of a telemetry frame: raw byte k at frame buffer position 23 + 2k
// (channels 57 and 58 at 139 and 137). Filler bytes are ' '.
std::string TelemetryInfo(const std::array<std::uint8_t, 59>& raw);

// Convenience builders of whole KISS frames from the satellite, KORVAN-1.
std::string TelemetryFrame(const std::array<std::uint8_t, 59>& raw);
std::string TimeFrame(std::string_view clockText);
std::string BulletinFrame(std::string_view destination, std::string_view text);
std::string StationFrame(std::string_view destination, std::string_view source, int sourceSsid, std::string_view info);

// A clock text of the shape the satellite sends: "<lead> Time is <date10> <time8> <year4> <trail>".
std::string ClockText(std::string_view lead, std::string_view date10, std::string_view time8, std::string_view year4);

}  // namespace korvan::encoder
