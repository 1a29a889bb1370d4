/*
 * Builds KISS-wrapped AX.25 frames byte by byte. EncodeAddress makes each seven-byte address, and
 * Ax25Frame joins the command byte, both addresses, control, PID and info. KissWrap hands the
 * result to the decoder's own KissFrame, so encoder and reader share one escaping. The typed
 * builders fix the call signs and SSIDs for telemetry, time, bulletin and station frames, and
 * TelemetryInfo places the 59 readings where the decoder looks for them.
 */
#include "tools/ax25_encoder.h"

#include "decode/address.h"
#include "decode/kiss_framer.h"

namespace korvan::encoder {

std::string EncodeAddress(std::string_view call, int ssid, bool last) {
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    // A call longer than six characters keeps only its first six, and a shorter one is padded with
    // spaces; "TLM" becomes T, L, M and three spaces, each shifted left by one bit.
    const auto c = static_cast<unsigned char>(i < call.size() ? call[i] : ' ');
    out.push_back(static_cast<char>((c << 1) & 0xFF));
  }
  // SSID 1 as the last address gives 0x60 | 0x02 | 1 = 0x63.
  out.push_back(static_cast<char>(0x60 | ((ssid & 0x0F) << 1) | (last ? 1 : 0)));
  return out;
}

std::string Ax25Frame(std::string_view destination, int destinationSsid, std::string_view source, int sourceSsid,
                      std::string_view info) {
  std::string frame(1, '\0');
  frame += EncodeAddress(destination, destinationSsid, false);
  frame += EncodeAddress(source, sourceSsid, true);
  frame += "\x03\xF0";
  frame += info;
  return frame;
}

std::string KissWrap(std::string_view frame) { return KissFrame(frame); }

std::string TimestampFrame(std::uint64_t ms) {
  std::string frame(1, '\x09');
  for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(ms >> shift & 0xFF));
  return KissWrap(frame);
}

std::string TelemetryInfo(const std::array<std::uint8_t, 59>& raw) {
  // Index pos - kInformationField maps buffer positions kInformationField..139 onto info, so
  // position 139 is its last byte.
  std::string info(139 - kInformationField + 1, ' ');
  for (int k = 0; k < 59; ++k) {
    int pos = 23 + 2 * k;
    // k = 56 lands at 135; positions 136 and 138 keep their blank filler.
    if (k == 57) pos = 139;
    if (k == 58) pos = 137;
    info[static_cast<std::size_t>(pos - kInformationField)] = static_cast<char>(raw[static_cast<std::size_t>(k)]);
  }
  return info;
}

std::string TelemetryFrame(const std::array<std::uint8_t, 59>& raw) {
  return KissWrap(Ax25Frame("TLM", 0, "KORVAN", 1, TelemetryInfo(raw)));
}

std::string TimeFrame(std::string_view clockText) { return KissWrap(Ax25Frame("TIME", 1, "KORVAN", 1, clockText)); }

std::string BulletinFrame(std::string_view destination, std::string_view text) {
  return KissWrap(Ax25Frame(destination, 0, "KORVAN", 1, text));
}

std::string StationFrame(std::string_view destination, std::string_view source, int sourceSsid, std::string_view info) {
  return KissWrap(Ax25Frame(destination, 0, source, sourceSsid, info));
}

std::string ClockText(std::string_view lead, std::string_view date10, std::string_view time8, std::string_view year4) {
  std::string text(lead);
  text += "Time is ";
  text += date10;
  text += ' ';
  text += time8;
  text += ' ';
  text += year4;
  return text;
}

}  // namespace korvan::encoder
