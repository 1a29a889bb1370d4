#include "tools/sample_pass.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "decode/satellite_time.h"
#include "decode/telemetry.h"
#include "tools/ax25_encoder.h"

namespace korvan::sample {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSecondsPerTelemetry = 20;
constexpr double kOrbitSeconds = 96 * 60;
constexpr double kSunlitFraction = 0.64;
constexpr double kSpinSeconds = 10 * 60;
// The pass starts a little before the satellite enters eclipse, so ~100 frames show both.
constexpr double kOrbitPhaseAtStart = 0.45;
constexpr std::int64_t kStartDays = 20941;  // days since 1970-01-01: Mon 2027-05-03
constexpr int kStartSecondOfDay = 9 * 3600 + 12 * 60 + 5;
constexpr std::int64_t kUptimeAtStart = 1234567;

// splitmix64: small, fast, and the same sequence on every platform and library.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  double Signed() { return static_cast<double>(Next() >> 11) * 0x1.0p-52 - 1.0; }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// Temperatures and battery cells follow their surroundings with a lag.
struct Thermal {
  double sunlit, eclipse, tau;  // target temperatures (°C) and time constant (s)
  double value;
};

struct SatelliteState {
  std::array<Thermal, 10> temps{{
      {24, 16, 1500, 20},  // RX
      {38, -8, 900, 15},   // +X panel side
      {22, 12, 2500, 18},  // battery 1
      {21, 11, 2500, 17},  // battery 2
      {26, 14, 2000, 20},  // baseplate
      {45, 30, 600, 40},   // PSK HPA
      {55, -25, 500, 20},  // +Y array
      {41, 28, 700, 35},   // RC PSK HPA
      {27, 15, 1800, 21},  // RC PSK baseplate
      {60, -30, 450, 25},  // +Z array
  }};
  std::array<double, 8> cells{1.37, 1.36, 1.37, 1.38, 1.36, 1.37, 1.36, 1.37};
};

std::uint8_t ToRaw(int channel, double value, bool rawKiss) {
  const Conversion& c = kConversions[static_cast<std::size_t>(channel)];
  double raw = value;  // raw counts, and the stepped quadratics, are given as counts
  if (c.kind == ConversionKind::Linear) raw = (value - c.b) / c.a;
  long r = std::lround(raw);
  if (r < 0) r = 0;
  if (r > 255) r = 255;
  if (r == 0x0A && !rawKiss) r = 0x0B;  // a line feed never reaches the decoder: the log format drops it
  return static_cast<std::uint8_t>(r);
}

// 1 in sunlight, 0 in eclipse, with a short penumbra ramp between.
double Insolation(double t) {
  const double phase = std::fmod(t / kOrbitSeconds + kOrbitPhaseAtStart, 1.0);
  constexpr double ramp = 0.01;
  if (phase < ramp) return phase / ramp;
  if (phase < kSunlitFraction - ramp) return 1;
  if (phase < kSunlitFraction) return (kSunlitFraction - phase) / ramp;
  return 0;
}

std::array<std::uint8_t, 59> Readings(SatelliteState& s, double t, Noise& noise, bool rawKiss) {
  const double sun = Insolation(t);
  const double dt = kSecondsPerTelemetry;
  for (auto& th : s.temps) {
    const double target = th.eclipse + (th.sunlit - th.eclipse) * sun;
    th.value += (target - th.value) * (1 - std::exp(-dt / th.tau));
  }
  for (std::size_t i = 0; i < s.cells.size(); ++i) {
    const double target =
        sun > 0.5 ? 1.40 + 0.004 * static_cast<double>(i % 3) : 1.24 + 0.003 * static_cast<double>(i % 4);
    s.cells[i] += (target - s.cells[i]) * (1 - std::exp(-dt / 1800));
  }

  std::array<double, 59> v{};
  const auto jitter = [&](double amplitude) { return amplitude * noise.Signed(); };
  const double doppler = 3.2 * std::sin(2 * kPi * t / 1400);

  // Receivers: discriminators follow the Doppler shift, S-meters the signal strength.
  const double discBase[] = {0.2, -0.4, 0.6, 0.1, -0.3};
  for (int r = 0; r < 5; ++r) {
    v[static_cast<std::size_t>(2 * r)] = doppler * 0.4 + discBase[r] + jitter(0.15);
    v[static_cast<std::size_t>(2 * r + 1)] = 40 + 25 * std::sin(2 * kPi * t / 900 + r) + jitter(6);
  }
  v[10] = 5.02 + jitter(0.03);
  v[11] = 0.031 + jitter(0.002);
  v[12] = 2.50 + jitter(0.01);
  v[13] = 8.52 + jitter(0.05);
  v[14] = 25 + 170 * sun + jitter(5);
  v[15] = 0.0052 + jitter(0.0002);
  v[16] = 10.05 + jitter(0.05);
  v[17] = 0.0041 + jitter(0.0001);
  v[18] = 0.02 + jitter(0.01);
  v[19] = 0.4 + 20.5 * sun + jitter(0.2);
  v[20] = s.temps[0].value + jitter(0.5);
  v[21] = s.temps[1].value + jitter(0.5);
  for (std::size_t i = 0; i < 8; ++i) v[22 + i] = s.cells[i] + jitter(0.004);
  v[30] = 9.6 + 4.6 * sun + jitter(0.1);
  v[31] = 5.01 + jitter(0.03);
  v[32] = 8.49 + jitter(0.03);
  v[33] = 10.02 + jitter(0.03);
  v[34] = 105 + jitter(1);
  v[35] = 0.48 + 0.06 * sun + jitter(0.01);
  v[36] = 0.12 + jitter(0.003);
  v[37] = 0.35 + jitter(0.01);

  // Side panels take turns facing the sun as the satellite spins; the Z panels
  // see the sun at an angle that drifts slowly over the orbit.
  const double spin = 2 * kPi * t / kSpinSeconds;
  const double beta = 2 * kPi * t / (kOrbitSeconds * 7.3);
  const double sides[] = {std::cos(spin + kPi),     std::cos(spin),  std::cos(spin + kPi / 2),
                          std::cos(spin - kPi / 2), -std::cos(beta), std::cos(beta)};
  double arrayTotal = 0;
  for (std::size_t f = 0; f < 6; ++f) {
    const double current = 0.42 * sun * (sides[f] > 0 ? sides[f] : 0);
    v[38 + f] = current + jitter(0.003);
    arrayTotal += current;
  }
  v[44] = jitter(0.002);
  v[45] = arrayTotal * 0.95 + jitter(0.005);
  v[46] = arrayTotal * 0.88 + jitter(0.005);
  v[47] = s.temps[2].value + jitter(0.3);
  v[48] = s.temps[3].value + jitter(0.3);
  v[49] = s.temps[4].value + jitter(0.3);
  v[50] = 200 + jitter(3);  // stepped quadratics: given as counts
  v[51] = 150 + jitter(3);
  v[52] = s.temps[5].value + jitter(0.4);
  v[53] = s.temps[6].value + jitter(0.6);
  v[54] = s.temps[7].value + jitter(0.4);
  v[55] = s.temps[8].value + jitter(0.3);
  v[56] = s.temps[9].value + jitter(0.6);
  v[57] = 60 + 30 * sun + jitter(3);
  v[58] = 0.48 + jitter(0.01);

  std::array<std::uint8_t, 59> raw{};
  for (int k = 0; k < 59; ++k) raw[static_cast<std::size_t>(k)] = ToRaw(k, v[static_cast<std::size_t>(k)], rawKiss);
  return raw;
}

std::string ClockInfo(double t, int sequence) {
  static constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = static_cast<std::int64_t>(t) + kStartSecondOfDay;
  const std::int64_t days = kStartDays + seconds / 86400;
  const auto secondOfDay = static_cast<int>(seconds % 86400);
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, year, month, day);

  char lead[32], date[16], clock[16], yearText[8], trail[32];
  std::snprintf(lead, sizeof lead, "OBC uptime %07lld s. ",
                static_cast<long long>((kUptimeAtStart + static_cast<std::int64_t>(t)) % 10000000));
  std::snprintf(date, sizeof date, "%s %s %02d", kWeekdays[days % 7], kMonths[month - 1], day);
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  std::snprintf(yearText, sizeof yearText, "%04d", year % 10000);
  std::snprintf(trail, sizeof trail, " UTC seq %05d", sequence % 100000);
  return encoder::ClockText(lead, date, clock, yearText) + trail;
}

constexpr std::string_view kBulletins[] = {
    "KORVAN-1 status: all systems nominal, charge regulator in normal mode.",
    "Reception reports of the telemetry downlink are welcome; thank you to all listeners.",
    "Eclipse season has begun: expect lower array currents and cooler batteries.",
    "The S band beacon will be switched on during weekend passes over Europe.",
    "Command station pass at 14:20 UTC: the digipeater will be off for 10 minutes.",
};

struct Station {
  std::string_view call;
  int ssid;
  std::string_view destination;
};
constexpr Station kStations[] = {
    {"ZX1GND", 0, "CQ"}, {"ZX2RLY", 7, "BEACON"}, {"ZX3APR", 9, "RELAY"},
    {"ZX4TST", 1, "ID"}, {"ZX5QRP", 0, "CQ"},     {"KORVAN", 0, "TLM"},  // the satellite's call, another SSID
};
constexpr std::string_view kChatter[] = {
    "QRV on the downlink, good signals tonight, 73",
    "!4512.40N/00630.75E# relay station, solar powered",
    "test test de ZX4TST",
    "=5130.12N/00007.45W-portable station, listening for KORVAN-1 telemetry",
    "Heard KORVAN-1 at 12 degrees elevation, clean copy of the TLM frames",
    "ID",
};
constexpr std::string_view kBeacons[] = {
    "KORVAN-1 telemetry beacon, 1200 bd AFSK, reports welcome",
    "KORVAN-1 digipeater active",
};

// The earliest time from ms on whose eight bytes hold no line feed. A .kss log cannot carry a
// byte 10 in a frame (its reader drops it, and the CR before it takes the place of both), so a
// timestamp frame holding one would read back as another time, or as no timestamp at all.
std::int64_t WithoutLineFeed(std::int64_t ms) {
  auto bits = static_cast<std::uint64_t>(ms);
  for (int shift = 56; shift >= 0; shift -= 8) {
    // That byte becomes 11 and every byte below it 0: the next time without a 10 there.
    if ((bits >> shift & 0xFF) == 0x0A) bits = ((bits >> shift) + 1) << shift;
  }
  return static_cast<std::int64_t>(bits);
}

}  // namespace

Totals Generate(const Options& options, const std::function<void(const Frame&)>& emit) {
  Totals totals;
  Noise noise(options.seed);
  SatelliteState satellite;
  std::int64_t receivedMs = 0;  // the next frame's reception time
  std::int64_t earliestMs = 0;  // in a .kss log: the earliest the next reception time may be
  const auto send = [&](Frame& frame) {
    if (options.timestamps) {
      // Moved on past a line feed, a time stays after the one before it: the steps after it
      // may begin inside the same span of times that hold a 10.
      frame.receptionTime = options.rawKiss ? receivedMs : WithoutLineFeed(std::max(receivedMs, earliestMs));
      receivedMs = frame.receptionTime + 137;  // frames of one step arrive one after the other
      earliestMs = receivedMs;
      frame.kiss = encoder::TimestampFrame(static_cast<std::uint64_t>(frame.receptionTime)) + frame.kiss;
      ++totals.timestamps;
    }
    totals.bytes += frame.kiss.size();
    ++totals.frames;
    emit(frame);
  };

  for (int i = 0; totals.telemetry < options.telemetryFrames || totals.bytes < options.minBytes; ++i) {
    const std::int64_t passesBefore = options.passFrames > 0 ? i / options.passFrames : 0;
    const double t =
        static_cast<double>(i) * kSecondsPerTelemetry + static_cast<double>(passesBefore * options.passGapSeconds);
    // Received a little after the satellite's clock says it was sent.
    receivedMs =
        ((kStartDays * 86400 + kStartSecondOfDay) + static_cast<std::int64_t>(t)) * 1000 + options.receptionDelayMs;

    // The log starts mid-stream: the first two telemetry frames come before any clock.
    if (i % 3 == 2) {
      Frame f{FrameKind::Time, {}, {}, "TIME-1", "KORVAN-1", ClockInfo(t, i / 3)};
      f.kiss = encoder::TimeFrame(f.info);
      ++totals.time;
      send(f);
    }

    const int others = noise.Below(20);  // 0: 50 %, 1: 35 %, 2: 15 %
    for (int n = (others < 10 ? 0 : (others < 17 ? 1 : 2)) + options.extraTraffic; n > 0; --n) {
      const Station& st = kStations[noise.Below(5 + (i % 97 == 50 ? 1 : 0))];
      Frame f{FrameKind::OtherStation, {}, {}, std::string(st.destination), std::string(st.call), {}};
      if (st.ssid != 0) {
        f.source += '-';
        f.source += std::to_string(st.ssid);
      }
      f.info = kChatter[static_cast<std::size_t>(noise.Below(std::size(kChatter)))];
      f.kiss = encoder::StationFrame(st.destination, st.call, st.ssid, f.info);
      ++totals.other;
      send(f);
    }

    if (const int every = std::max(options.bulletinEvery, 1); i % every == every / 2) {
      const int b = i / every;
      Frame f{FrameKind::Bulletin,
              {},
              {},
              b % 2 == 0 ? "LSTAT" : "AMSAT",
              "KORVAN-1",
              std::string(kBulletins[static_cast<std::size_t>(b) % std::size(kBulletins)])};
      f.kiss = encoder::BulletinFrame(f.destination, f.info);
      ++totals.bulletins;
      send(f);
    }

    if (i % 40 == 20) {
      Frame f{FrameKind::SatelliteOther,
              {},
              {},
              "BEACON",
              "KORVAN-1",
              std::string(kBeacons[static_cast<std::size_t>(i / 40) % std::size(kBeacons)])};
      f.kiss = encoder::StationFrame(f.destination, "KORVAN", 1, f.info);
      ++totals.other;
      send(f);
    }

    Frame f{FrameKind::Telemetry, {}, Readings(satellite, t, noise, options.rawKiss), "TLM", "KORVAN-1", {}};
    f.info = encoder::TelemetryInfo(f.raw);
    f.kiss = encoder::TelemetryFrame(f.raw);
    ++totals.telemetry;
    send(f);
  }
  return totals;
}

}  // namespace korvan::sample
