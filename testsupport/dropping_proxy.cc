#include "testsupport/dropping_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>

#include "internal/textx/format.h"

namespace vantor::testsupport {

namespace {

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Appends what the socket has to buf; false at its end or on a failure.
bool readMore(int fd, std::string& buf) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    buf.append(chunk, static_cast<size_t>(k));
    return true;
  }
}

// One request head: its method and target, the length of its body, and whether that length is
// unknown (a chunked body).
struct Head {
  std::string method, target;
  size_t content_length = 0;
  bool chunked = false;
};

Head parseHead(std::string_view head) {
  Head h;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp = line.find(' ');
  h.method = line.substr(0, sp);
  if (sp != std::string_view::npos) {
    std::string_view rest = line.substr(sp + 1);
    h.target = rest.substr(0, rest.find(' '));
  }
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view field = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = textx::TrimSpace(field.substr(0, colon));
    if (textx::EqualFold(key, "Content-Length")) {
      h.content_length = std::strtoull(textx::TrimSpace(field.substr(colon + 1)).c_str(), nullptr, 10);
    }
    if (textx::EqualFold(key, "Transfer-Encoding")) h.chunked = true;
  }
  return h;
}

}  // namespace

DroppingProxy::DroppingProxy(int server_port, Predicate drop, bool reset)
    : server_port_(server_port), drop_(std::move(drop)), reset_(reset) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("dropping proxy: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DroppingProxy::~DroppingProxy() {
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string DroppingProxy::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void DroppingProxy::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_ || fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(mu_);
    sockets_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void DroppingProxy::serve(int client) {
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server_port_));
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (upstream >= 0) sockets_.push_back(upstream);
  }
  auto forget = [this](int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
    ::close(fd);
  };
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (upstream >= 0) forget(upstream);
    forget(client);
    return;
  }
  ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // Answers flow back on their own thread, unless the dropped request's answer is being
  // thrown away.
  std::mutex mu;
  std::condition_variable cv;
  bool discarding = false, answered = false;
  std::thread answers([&] {
    std::string buf;
    while (readMore(upstream, buf)) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (discarding) {
          answered = true;
          cv.notify_all();
          buf.clear();
          continue;
        }
      }
      if (!writeAll(client, buf.data(), buf.size())) break;
      buf.clear();
    }
    std::lock_guard<std::mutex> lock(mu);
    if (!discarding) ::shutdown(client, SHUT_WR);  // the server's close reaches the client
    answered = true;
    cv.notify_all();
  });

  std::string buf;
  bool passthrough = false;
  bool reset = false;
  for (;;) {
    if (passthrough) {
      if (!buf.empty() && !writeAll(upstream, buf.data(), buf.size())) break;
      buf.clear();
      if (!readMore(client, buf)) break;
      continue;
    }
    size_t head_end = buf.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      if (!readMore(client, buf)) break;
      continue;
    }
    Head h = parseHead(std::string_view(buf).substr(0, head_end));
    if (h.chunked) {
      passthrough = true;
      continue;
    }
    const size_t total = head_end + 4 + h.content_length;
    bool complete = true;
    while (buf.size() < total && (complete = readMore(client, buf))) {}
    if (!complete) break;
    const bool drop = drop_(h.method, h.target) && !dropped_.exchange(true);
    if (drop) {
      std::lock_guard<std::mutex> lock(mu);
      discarding = true;
    }
    if (!writeAll(upstream, buf.data(), total)) break;
    if (drop) {
      // The server has acted on the request once its answer begins; the client gets none.
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
      reset = reset_;
      break;
    }
    buf.erase(0, total);
  }
  if (reset) {
    // Closed with a zero linger time and nothing sent before: the client gets an RST.
    const linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    ::shutdown(client, SHUT_RDWR);
  }
  ::shutdown(upstream, SHUT_RDWR);
  answers.join();
  forget(upstream);
  forget(client);
}

}  // namespace vantor::testsupport
