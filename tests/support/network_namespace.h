#pragma once
// A test body run in a child process with a network of its own (a fresh namespace whose
// loopback the test can take down and bring up again), so that a link can die under a
// connection without touching the machine's network.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace korvan::testing {

// Takes the namespace's loopback interface up or down; false when the system refuses.
inline bool SetLoopbackUp(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return ok;
}

struct NamespaceVerdict {
  bool ran = false;     // false: no namespace could be made here (why says so)
  std::string failure;  // what the body found wrong; empty when it passed
  std::string why;
};

// Runs body in a forked child inside a new network namespace with its loopback up. The body
// returns what went wrong, or an empty text. Programs it starts share its network.
inline NamespaceVerdict RunInNetworkNamespace(const std::function<std::string()>& body) {
  int pipeFds[2];
  NamespaceVerdict verdict;
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    verdict.why = "no pipe";
    return verdict;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string text;
    char status = 'F';
    // Root may make one; others need a user namespace of their own first.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      status = 'S';
      text = std::string("cannot make a network namespace: ") + std::strerror(errno);
    } else if (!SetLoopbackUp(true)) {
      status = 'S';
      text = std::string("cannot bring up the namespace's loopback: ") + std::strerror(errno);
    } else {
      text = body();
      status = text.empty() ? 'P' : 'F';
    }
    text.insert(text.begin(), status);
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(pipeFds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (text.empty()) {
    verdict.why = "the child gave no verdict";
    verdict.ran = true;
    verdict.failure = verdict.why;
    return verdict;
  }
  verdict.ran = text[0] != 'S';
  (verdict.ran ? verdict.failure : verdict.why) = text.substr(1);
  return verdict;
}

}  // namespace korvan::testing
