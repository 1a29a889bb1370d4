#pragma once
// A TCP peer that goes away without a word (a TNC host that loses power, a link that drops
// without a reset) leaves the connection open for ever unless the kernel is asked to look.

#include <string>

namespace korvan {

// Silence before the first probe, between probes, and the number of probes left unanswered.
inline constexpr int kKeepaliveIdleSeconds = 10;
inline constexpr int kKeepaliveIntervalSeconds = 5;
inline constexpr int kKeepaliveProbes = 3;
// Without an acknowledgement for this long the connection ends with ETIMEDOUT.
inline constexpr int kDeadPeerSeconds = kKeepaliveIdleSeconds + kKeepaliveIntervalSeconds * kKeepaliveProbes;

// Turns on keepalive probes and the user timeout on a TCP socket. A quiet peer whose
// kernel answers the probes is never dropped. False with errno's text in `error` when
// the socket refuses an option (not a TCP socket, say).
bool WatchForDeadPeer(int fd, std::string& error);

// "no answer for 25 s" for ETIMEDOUT, which is how a dead peer shows; strerror otherwise.
std::string ConnectionErrorText(int error);

}  // namespace korvan
