// Test doubles for the HTTP layer without a server of their own: a gzip answer that decodes
// to many times its size, a transport that answers from a function and records each request,
// and a bare answer with a status and a Location.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpx/http.h"

namespace vantor::testsupport {

using httpx::Request;
using httpx::Response;
using httpx::StringBody;
using httpx::Transport;

// A gzip answer of `mib` MiB of zero bytes, served as it is sent: one compressed MiB (about
// 1 KB) repeated, so a test can send gigabytes of decoded data from a few megabytes.
class GzipZeros {
 public:
  explicit GzipZeros(uint64_t mib) : parts_(std::make_shared<parts>()) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const std::string one(1 << 20, '\0');
    parts_->head = run(zs, one, Z_FULL_FLUSH);   // the gzip header and the first MiB
    parts_->block = run(zs, one, Z_FULL_FLUSH);  // every further MiB: the same bytes
    parts_->tail = run(zs, "", Z_FINISH);
    deflateEnd(&zs);
    // The trailer: CRC-32 and length of the whole.
    const uLong crc_one = crc32(0, reinterpret_cast<const Bytef*>(one.data()), static_cast<uInt>(one.size()));
    uLong crc = crc_one;
    for (uint64_t i = 1; i < mib; ++i) crc = crc32_combine(crc, crc_one, 1 << 20);
    const uint64_t size = mib << 20;
    std::string& t = parts_->tail;
    for (int i = 0; i < 4; ++i) t[t.size() - 8 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) t[t.size() - 4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    parts_->blocks = mib - 1;
  }

  // The number of bytes on the wire.
  uint64_t CompressedSize() const { return parts_->total(); }
  // The bytes on the wire, whole (for small sizes).
  std::string Bytes() const {
    std::string out = parts_->head;
    for (uint64_t i = 0; i < parts_->blocks; ++i) out += parts_->block;
    return out + parts_->tail;
  }

  // Serves it with "Content-Encoding: gzip" (as application/octet-stream, which the server
  // does not compress again). `sent`, when given, counts the bytes handed to the connection.
  void Serve(httplib::Response& res, std::shared_ptr<std::atomic<uint64_t>> sent = nullptr) const {
    res.set_header("Content-Encoding", "gzip");
    auto p = parts_;
    res.set_content_provider(p->total(), "application/octet-stream",
                             [p, sent](size_t offset, size_t, httplib::DataSink& sink) {
                               std::string_view piece = p->at(offset);
                               if (sent) *sent += piece.size();
                               return sink.write(piece.data(), piece.size());
                             });
  }

 private:
  struct parts {
    std::string head, block, tail;
    uint64_t blocks = 0;
    uint64_t total() const { return head.size() + blocks * block.size() + tail.size(); }
    // The bytes from offset to the end of the part it falls in.
    std::string_view at(uint64_t offset) const {
      if (offset < head.size()) return std::string_view(head).substr(offset);
      offset -= head.size();
      if (offset < blocks * block.size()) return std::string_view(block).substr(offset % block.size());
      return std::string_view(tail).substr(offset - blocks * block.size());
    }
  };

  static std::string run(z_stream& zs, const std::string& in, int flush) {
    std::string out;
    char buf[1 << 16];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
    return out;
  }

  std::shared_ptr<parts> parts_;
};

// A transport that answers from a function, without a network, and keeps a copy of every
// request it was given.
class RecordingTransport : public Transport {
 public:
  explicit RecordingTransport(std::function<Response(const Request&)> answer) : answer_(std::move(answer)) {}
  errs::Result<Response> RoundTrip(const ctx::Context&, Request& req) override {
    seen.push_back(req);
    req.CloseBody();
    Response resp = answer_(req);
    if (!resp.Body) resp.Body = StringBody("");
    return resp;
  }
  std::vector<Request> seen;

 private:
  std::function<Response(const Request&)> answer_;
};

// An answer with this status, and a Location header when location is not empty.
inline Response Answer(int status, std::string location = "") {
  Response resp;
  resp.StatusCode = status;
  if (!location.empty()) resp.Header.Set("Location", std::move(location));
  resp.Body = StringBody("");
  return resp;
}

}  // namespace vantor::testsupport
