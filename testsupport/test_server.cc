#include "testsupport/test_server.h"

#include <chrono>

namespace vantor::testsupport {

TestServer::TestServer() {
  // One request per connection: a connection left open by a long-lived client (the default
  // transport keeps idle ones) would make stopping the server wait for the keep-alive
  // time-out. A test of connection reuse raises the count itself.
  server.set_keep_alive_max_count(1);
  // An answer goes out as a header write and a body write: with the small-packet delay on, the
  // body of every answer after the first on a kept-alive connection would wait for the client's
  // delayed acknowledgement of the header (about 40 ms). Set before the socket is made.
  server.set_tcp_nodelay(true);
  port_ = server.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server.listen_after_bind(); });
  for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  server.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

httpx::Header RequestHeaders(const httplib::Request& req) {
  httpx::Header out;
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    out.Add(k, v);
  }
  return out;
}

}  // namespace vantor::testsupport
