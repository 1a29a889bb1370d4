#pragma once
// The received stream served again as KISS over TCP, as soundcard TNCs serve theirs: every
// byte to every client, so an APRS client, a forwarder or a second decoder can share one TNC
// (a serial one too). Nothing here ever waits: a client that does not keep up is dropped,
// never holding up reception, the recording or the other clients.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// Bytes a client may fall behind (on top of what its socket holds) before it is dropped.
inline constexpr std::size_t kClientBacklogLimit = 256 * 1024;
// How long a client may take no byte at all while some wait for it.
inline constexpr std::chrono::seconds kClientStallLimit{10};
// Clients served at once unless told otherwise; more are refused as they come.
inline constexpr int kDefaultClientLimit = 16;
// What a client may send us (frames to transmit, which are dropped): this much at once, then
// kClientInputPerSecond on average. More, and it is dropped.
inline constexpr std::size_t kClientInputAllowance = 64 * 1024;
inline constexpr std::size_t kClientInputPerSecond = 1024;
// Descriptors kept for the session's own files and connections (recording, outputs,
// archive, forwarding): clients never take these.
inline constexpr int kDescriptorsKept = 128;

struct ServeAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port (the one taken is told)
};

struct ServeAddressParse {
  bool ok = false;
  ServeAddress address;
  std::string error;
};

// "PORT", "HOST:PORT" or "[IPv6]:PORT"; the host is 127.0.0.1 unless given. Port 0 takes any
// free port. Refused with a reason: no port, a port that is not a number up to 65535.
ServeAddressParse ParseServeAddress(std::string_view text);

class KissServer {
 public:
  explicit KissServer(int clientLimit = kDefaultClientLimit) : clientLimit_(clientLimit) {}
  ~KissServer();
  KissServer(const KissServer&) = delete;
  KissServer& operator=(const KissServer&) = delete;

  // Starts listening; false with the reason in error. The client limit is lowered, and told in
  // TakeNews, where the descriptor limit (ulimit -n) leaves too few beside kDescriptorsKept.
  bool Listen(const ServeAddress& where, std::string& error);
  int ClientLimit() const { return clientLimit_; }
  // "127.0.0.1:8002", the port the system gave included.
  const std::string& Name() const { return name_; }

  // Takes waiting clients in, sends each what it takes now, notices closed ones, drops those
  // that fell too far behind or took nothing for too long.
  void Service();
  // Takes waiting clients in, queues the bytes for every client, then services them. A client
  // new to the stream gets it from its first FEND on, so it never starts inside a frame.
  void Broadcast(std::span<const std::uint8_t> bytes);
  // Services the clients until none has bytes waiting, or giveUp() is true.
  void Drain(const std::function<bool()>& giveUp);
  int Clients() const { return static_cast<int>(clients_.size()); }
  // What happened since the last call, one line per event (connected, closed, dropped).
  std::vector<std::string> TakeNews();

 private:
  struct Client {
    int fd = -1;
    std::string name;
    std::string pending;
    std::size_t sentFrom = 0;
    std::chrono::steady_clock::time_point lastProgress;
    bool inStream = false;  // has had a FEND of the stream
    double inputAllowance = kClientInputAllowance;
    std::chrono::steady_clock::time_point lastInput;
  };
  void Accept();
  // False when the client is to go (news says why).
  bool Flush(Client& client);
  bool StillOpen(Client& client);
  void Drop(std::size_t index, const std::string& why);

  int listener_ = -1;
  int clientLimit_;
  std::int64_t refusedSinceFull_ = 0;  // clients refused since the limit was reached
  bool full_ = false;
  std::string name_;
  std::vector<Client> clients_;
  std::vector<std::string> news_;
};

}  // namespace korvan
