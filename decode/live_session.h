#pragma once
// Live reception: bytes from a KISS stream are recorded verbatim and decoded by the
// same reader and dispatch as a log file.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "decode/decode_pass.h"
#include "decode/held_output.h"
#include "decode/reception_stamp.h"

namespace korvan {

// One live session is one pass over one continuous byte stream: a lost connection
// does not end it, so the records equal those of a later file pass over the recording.
// Frames that come without a receiver's timestamp frame get one from `clock` (see
// ReceptionStamper): the recording then holds those too.
class LiveSession {
 public:
  LiveSession(DecoderState& state, Display& display, ReportSink* report, ReceptionClock clock = SystemClockMilliseconds)
      : display_(display), pass_(state, display, report), stamper_(std::move(clock)) {}

  // Opens the recording, then starts the pass (and its report, named after the recording).
  // An existing recording that is not empty is refused unless `append`: a file pass over
  // it would then cover the earlier sessions too.
  bool Start(const std::string& recordingPath, std::string& error, bool append = false);
  // Stamps, records and then decodes the bytes. Bytes the recording cannot take now are held
  // back and written later, in order. False (with a message) when something happened to
  // the recording: a write error, its recovery, or giving up (RecordingLost()).
  bool Receive(std::span<const std::uint8_t> bytes, std::string& error);
  // Tries held-back bytes again; false with a message as for Receive.
  bool RetryRecording(std::string& error);
  // End of the stream: a frame in progress is handed on, held-back bytes are tried until
  // giveUp() (once when none is given), the recording closed, the pass finished.
  void Stop(const std::function<bool()>& giveUp = {});

  bool Running() const { return running_; }
  // The recording stopped for good; it holds the stream up to Record().BytesWritten().
  bool RecordingLost() const { return recording_.Failed(); }
  const DecodePass& Pass() const { return pass_; }
  const HeldOutput& Record() const { return recording_; }
  // Sees every byte as recorded and decoded (stamped), right after Receive has them.
  void SetStampedObserver(std::function<void(std::span<const std::uint8_t>)> observer) {
    observer_ = std::move(observer);
  }
  // Timestamp frames put in, for frames that came without one.
  std::int64_t StampsAdded() const { return stamper_.Inserted(); }

 private:
  Display& display_;
  DecodePass pass_;
  HeldOutput recording_{"recording"};
  ReceptionStamper stamper_;
  std::string stamped_;
  std::function<void(std::span<const std::uint8_t>)> observer_;
  bool running_ = false;
};

}  // namespace korvan
