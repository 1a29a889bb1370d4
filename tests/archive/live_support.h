#pragma once
// A live session fed by a test: its archive writer on the store given, a decoder and its pass,
// and what the tests of the live writer feed it and wait for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "archive/import.h"
#include "decode/decode_pass.h"
#include "tools/sample_pass.h"

namespace korvan::testing {

// The raw KISS of the generator's ordinary mix with this many telemetry frames.
inline std::string GeneratedLog(int telemetry) {
  sample::Options options;
  options.telemetryFrames = telemetry;
  options.rawKiss = true;
  std::string log;
  sample::Generate(options, [&](const sample::Frame& f) { log += f.kiss; });
  return log;
}

struct LiveSession {
  LiveSession(std::unique_ptr<archive::Store> store, const std::string& recording, std::size_t maxWaiting)
      : live(std::move(store), recording, "ZX1GND",
             {.writeEveryMs = 20, .clockWaitMs = 20, .headlessWaitMs = 60000, .maxWaiting = maxWaiting}),
        display(quiet, state.Frames, live, [] { return std::optional<archive::Instant>(1809335565); }),
        pass(state, display, nullptr) {
    live.Begin();
    pass.Begin(recording);
  }
  // Feeds bytes [from, to) of log as reception does.
  void Feed(const std::string& log, std::size_t from, std::size_t to) {
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()) + from, to - from));
  }
  // Waits (bounded) until the writer's news holds text; all news seen goes into told.
  bool WaitForNews(const std::string& text, std::string& told, int seconds = 10) {
    for (int i = 0; i < seconds * 100; ++i) {
      told += live.TakeNews();
      if (told.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  archive::LiveArchive live;
  DecoderState state;
  QuietDisplay quiet;
  archive::ArchiveDisplay display;
  DecodePass pass;
};

}  // namespace korvan::testing
