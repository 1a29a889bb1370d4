#pragma once
// Live reception: bytes from a KISS stream are recorded verbatim and decoded by the
// same reader and dispatch as a log file.

#include <cstdint>
#include <span>
#include <string>

#include "decode/decode_pass.h"

namespace korvan {

// A .kss recording: every byte received, written through at once so it is on disk
// as soon as it arrives. An existing file is appended to, never truncated.
class Recording {
 public:
  Recording() = default;
  ~Recording() { Close(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool Open(const std::string& path, std::string& error);
  bool Append(std::span<const std::uint8_t> bytes, std::string& error);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  std::int64_t BytesWritten() const { return bytesWritten_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::int64_t bytesWritten_ = 0;
};

// One live session is one pass over one continuous byte stream: a lost connection
// does not end it, so the records equal those of a later file pass over the recording.
class LiveSession {
 public:
  LiveSession(DecoderState& state, Display& display, ReportSink* report)
      : display_(display), pass_(state, display, report) {}

  // Opens the recording, then starts the pass (and its report, named after the recording).
  bool Start(const std::string& recordingPath, std::string& error);
  // Records the bytes, then decodes them. False (with a message) when the recording
  // failed; the bytes are decoded all the same.
  bool Receive(std::span<const std::uint8_t> bytes, std::string& error);
  // End of the stream: a frame in progress is handed on, the recording closed, the pass finished.
  void Stop();

  bool Running() const { return running_; }
  const DecodePass& Pass() const { return pass_; }
  const Recording& Record() const { return recording_; }

 private:
  Display& display_;
  DecodePass pass_;
  Recording recording_;
  bool running_ = false;
};

}  // namespace korvan
