// A response body as the reader of the confined file layer, so that a download streams
// straight into a file written through a root (rootfs::Root::AtomicWriteFrom): never held
// whole in memory, and never more than a bound when one is given.
//
//   httpx::BodyReader reader(*resp.Body, kMaxBytes);
//   rootfs::WriteCount wc = root.AtomicWriteFrom(name, &reader, 0644);
//   if (errs::As<httpx::BodyTooLargeError>(wc.err)) ...  // the file was left untouched
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/ctx/context.h"
#include "internal/httpx/body.h"
#include "internal/iox/writer.h"
#include "internal/rootfs/files.h"

namespace vantor::httpx {

class BodyReader : public rootfs::Reader {
 public:
  // Reads body, which stays the caller's to close. With a limit >= 0, reading more than
  // limit bytes fails with BodyTooLargeError(limit) once byte limit + 1 has arrived.
  explicit BodyReader(Body& body, int64_t limit = -1) : body_(body), limit_(limit) {}

  errs::Result<size_t> Read(char* buf, size_t n) override;
  // The bytes read so far.
  int64_t Count() const { return count_; }

 private:
  Body& body_;
  int64_t limit_;
  int64_t count_ = 0;
};

// Streams body into sink to its end, in pieces of 256 KiB; the body stays the caller's to
// close. The bytes written, or the first failure: of a read (the run's stop when it ended
// the read) or, as it returned it, of the sink.
errs::Result<int64_t> CopyBody(const ctx::Context& c, Body& body, iox::Writer& sink);

}  // namespace vantor::httpx
