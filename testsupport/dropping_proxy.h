// A loopback stand-in for a proxy or load balancer in front of a test server that loses one
// answer: clients address it as the server, it forwards each connection to the server over a
// connection of its own and passes requests and answers through unchanged, except for the
// first request that the test's predicate picks. That request is forwarded whole, the server's
// answer is awaited (so the server has acted on it) and thrown away, and the client's
// connection is closed without a byte of the answer: what a client sees when a kept-alive
// connection dies just after it sent a request.
//
// With `reset`, that connection is reset instead (an RST: "connection reset by peer").
//
// Requests are told apart by their Content-Length; on a connection that sends a body of
// unknown length (chunked) the proxy only forwards bytes and drops nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantor::testsupport {

class DroppingProxy {
 public:
  // Picks the request to drop by its method and request target ("/path?query").
  using Predicate = std::function<bool(std::string_view method, std::string_view target)>;

  DroppingProxy(int server_port, Predicate drop, bool reset = false);
  ~DroppingProxy();
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const;
  // Whether the chosen request has been dropped.
  bool Dropped() const { return dropped_.load(); }
  // The client connections accepted so far.
  int Connections() const { return connections_.load(); }

 private:
  void acceptLoop();
  void serve(int client);

  int server_port_;
  Predicate drop_;
  bool reset_;
  int listener_ = -1;
  int port_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> dropped_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> sockets_;  // every open socket, shut down when the proxy stops
  std::vector<std::thread> workers_;
};

}  // namespace vantor::testsupport
