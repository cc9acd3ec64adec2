// A fake HTTP server on 127.0.0.1 at an ephemeral port, serving the handlers a test registers
// on `server` (cpp-httplib, which only the test executable links).
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

#include "internal/httpx/header.h"

namespace vantor::testsupport {

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const;

  httplib::Server server;

 private:
  int port_ = -1;
  std::thread thread_;
};

// The header fields of a received request, without the connection details cpp-httplib adds
// as pseudo-headers (REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR, LOCAL_PORT).
httpx::Header RequestHeaders(const httplib::Request& req);

}  // namespace vantor::testsupport
