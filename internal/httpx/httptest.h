// Test support only (include it from *_test.cc files; the test executable links
// cpp-httplib): a fake HTTP server on 127.0.0.1 at an ephemeral port, serving the handlers a
// test registers on `server`.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace vantor::httpx {

class TestServer {
 public:
  TestServer() {
    // One request per connection: a connection left open by a long-lived client (the
    // default transport keeps idle ones) would make stopping the server wait for the
    // keep-alive time-out. A test of connection reuse raises the count itself.
    server.set_keep_alive_max_count(1);
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  httplib::Server server;

 private:
  int port_ = -1;
  std::thread thread_;
};

}  // namespace vantor::httpx
