// Streaming bodies of HTTP requests and responses: read piece by piece, closed once,
// never required whole in memory, so that uploads and downloads of any size pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/iox/file.h"

namespace vantor::httpx {

class Body {
 public:
  virtual ~Body() = default;
  // Reads up to n bytes (n > 0) into p. Returns how many were read, 0 at the end of the body,
  // or a failure.
  virtual errs::Result<size_t> Read(char* p, size_t n) = 0;
  // Releases what the body holds; later reads fail. Closing twice is harmless.
  virtual errs::Error Close() { return {}; }
};

using BodyPtr = std::shared_ptr<Body>;

// The explicit empty body: a request that has it sends no body and
// declares a length of zero.
const BodyPtr& NoBody();
bool IsNoBody(const BodyPtr& body);

// A body over bytes in memory; the shared form lets replays reuse one copy.
BodyPtr StringBody(std::string data);
BodyPtr SharedBytesBody(std::shared_ptr<const std::string> data);

// A body over length bytes of a file from offset (length -1: up to the end of the file). The
// file is opened now; failures are path errors ("open x: no such file or directory").
errs::Result<BodyPtr> OpenFileRegion(const std::string& path, int64_t offset, int64_t length);

// A file already open, shared by every body read from it. Bodies read it with pread, so they
// neither move nor depend on its offset, and any number of them (a request and its
// replays) read the same bytes; the descriptor closes when the last holder lets go.
using SharedFile = std::shared_ptr<const iox::UniqueFd>;

// A body over length bytes (>= 0) of file from offset; name is the file's name in failures.
BodyPtr FileRegion(SharedFile file, std::string name, int64_t offset, int64_t length);

// The parts one after the other; Close closes every part.
BodyPtr MultiBody(std::vector<BodyPtr> parts);

// Reads until the end of the body or until limit bytes were read, whichever comes first.
// The body is not closed.
errs::Result<std::string> ReadAtMost(Body& body, size_t limit);
// Reads the whole body (not closed).
errs::Result<std::string> ReadAll(Body& body);
// Reads the whole body (not closed) when it holds at most max_bytes; a longer one fails with
// a BodyTooLargeError once max_bytes + 1 have arrived. Never holds more than max_bytes.
errs::Result<std::string> ReadWithin(Body& body, size_t max_bytes);

// "http: response body too large (over %d bytes)".
class BodyTooLargeError : public errs::ErrorNode {
 public:
  explicit BodyTooLargeError(size_t limit) : Limit(limit) {}
  std::string Message() const override;
  size_t Limit;
};

// "unexpected EOF": a body that ended before its declared length.
const errs::Error& ErrUnexpectedEOF();

}  // namespace vantor::httpx
