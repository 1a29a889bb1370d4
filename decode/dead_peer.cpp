/*
 * Sets TCP keepalive and user-timeout options on a socket so that a peer which vanishes ends the
 * connection with ETIMEDOUT. ConnectionErrorText then reports that case as a timeout in seconds.
 */
#include "decode/dead_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace korvan {

bool WatchForDeadPeer(int fd, std::string& error) {
  const int on = 1;
  const int idle = kKeepaliveIdleSeconds;
  const int interval = kKeepaliveIntervalSeconds;
  const int probes = kKeepaliveProbes;
  // With keepalive on, the user timeout also decides when unanswered probes end the connection.
  const unsigned userTimeoutMs = kDeadPeerSeconds * 1000u;
  // The options are set in order, and the first refusal stops the chain. Options already set stay
  // set.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

std::string ConnectionErrorText(int error) {
  // The same 25 s as the user timeout, so the text matches how long the peer was silent.
  if (error == ETIMEDOUT) return "no answer for " + std::to_string(kDeadPeerSeconds) + " s";
  return std::strerror(error);
}

}  // namespace korvan
