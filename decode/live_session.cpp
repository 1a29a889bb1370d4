/*
 * Joins stamping, recording and decoding into one stream. Start opens the recording before the
 * pass begins. Receive stamps each chunk, records it, and feeds the same stamped bytes to the pass
 * and the observer. Stop finishes the pass, then drains and closes the recording.
 */
#include "decode/live_session.h"

namespace korvan {

bool LiveSession::Start(const std::string& recordingPath, std::string& error, bool append) {
  if (!recording_.Open(recordingPath, append ? HeldOutput::Mode::Append : HeldOutput::Mode::NewOrEmpty, error)) {
    return false;
  }
  pass_.Begin(recordingPath, KissMode::RawKiss);  // a TNC's stream, whatever the recording is called
  running_ = true;
  return true;
}

bool LiveSession::Receive(std::span<const std::uint8_t> bytes, std::string& error) {
  // stamped_ is reused as a buffer across calls and cleared so it holds only this chunk.
  stamped_.clear();
  stamper_.Stamp(bytes, stamped_);
  recording_.Write(stamped_);
  const std::span stamped(reinterpret_cast<const std::uint8_t*>(stamped_.data()), stamped_.size());
  pass_.Feed(stamped);
  if (observer_) observer_(stamped);
  // The recording's news becomes the error; empty means nothing happened to the recording.
  error = recording_.TakeNews();
  return error.empty();
}

bool LiveSession::RetryRecording(std::string& error) {
  recording_.Retry();
  error = recording_.TakeNews();
  return error.empty();
}

void LiveSession::Stop(const std::function<bool()>& giveUp) {
  if (!running_) return;
  running_ = false;
  pass_.Finish();
  recording_.Drain(giveUp ? giveUp : [] { return true; });
  recording_.Close();
  display_.FinishPass();
}

}  // namespace korvan
