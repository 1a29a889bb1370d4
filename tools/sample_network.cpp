#include "tools/sample_network.h"

#include <random>

#include "tools/ax25_encoder.h"
#include "tools/sample_pass.h"

namespace korvan::sample {
namespace {

struct StreamFrame {
  Frame frame;
  int step;  // the generator's step: its telemetry frame's index
};

// One digit of the clock field changed: a text that still names an instant, the wrong one.
std::string Garbled(const Frame& time) {
  std::string info = time.info;
  const std::size_t clock = info.find("Time is ") + 8 + 11;  // "Mon May 03 " then "09:12:45"
  info[clock + 4] = static_cast<char>('0' + (info[clock + 4] - '0' + 3) % 10);
  return encoder::TimeFrame(info);
}

}  // namespace

Network BuildNetwork(const NetworkOptions& options) {
  Options generate;
  generate.telemetryFrames = options.passes * (options.passSteps + options.gapSteps);
  generate.rawKiss = true;
  std::vector<StreamFrame> stream;
  int step = 0;
  Generate(generate, [&](const Frame& f) {
    stream.push_back({f, step});
    if (f.kind == FrameKind::Telemetry) ++step;
  });

  Network net;
  for (const StreamFrame& f : stream) {
    if (f.frame.kind == FrameKind::Telemetry) {
      net.stepOfRaw[std::string(f.frame.raw.begin(), f.frame.raw.end())] = f.step;
    }
  }
  std::mt19937 random(static_cast<std::uint32_t>(options.loss * 1000) + 7);
  std::uniform_real_distribution<double> chance(0, 1);
  const int edge = options.passSteps / 3;
  auto first = stream.begin();
  for (int pass = 0; pass < options.passes; ++pass) {
    const int begin = pass * (options.passSteps + options.gapSteps);
    while (first != stream.end() && first->step < begin) ++first;
    for (int s = 0; s < options.stations; ++s) {
      Reception r;
      r.station = 'S';
      r.station += std::to_string(s);
      r.name = r.station + "-pass" + std::to_string(pass) + ".kiss";
      // Each station hears its own piece of the pass: the pieces overlap.
      const int from = begin + static_cast<int>(random() % static_cast<unsigned>(edge));
      const int to = begin + options.passSteps - static_cast<int>(random() % static_cast<unsigned>(edge));
      int timeFrames = 0;
      std::size_t lastTelemetryAt = 0;
      int lastStep = -1;
      for (auto f = first; f != stream.end() && f->step < to; ++f) {
        if (f->step < from || chance(random) < options.loss) continue;
        const bool garble = options.faults && s == 1 && pass == 0;
        if (f->frame.kind == FrameKind::Time && ++timeFrames == 3 && garble) {
          r.log += Garbled(f->frame);
          continue;
        }
        if (f->frame.kind == FrameKind::Telemetry) {
          lastTelemetryAt = r.log.size();
          lastStep = f->step;
          r.heard.insert(f->step);
        }
        r.log += f->frame.kiss;
      }
      if (options.faults && s == 2 % options.stations && pass == 1 % options.passes && lastStep >= 0) {
        // The log stops inside its last telemetry frame, among its readings.
        r.log.resize(lastTelemetryAt + 40);
        r.heard.erase(lastStep);
      }
      // Copied while it was being recorded, and again once it was whole.
      if (options.faults && s == 3 % options.stations && pass == 2 % options.passes) {
        r.earlyCopy = r.log.size() * 55 / 100;
      }
      net.heard.insert(r.heard.begin(), r.heard.end());
      net.receptions.push_back(std::move(r));
    }
  }
  return net;
}

}  // namespace korvan::sample
