// The outermost HTTP layer of an API client under --dry-run: reads go through, writes are
// answered locally with an empty JSON success after a preview of what would have been sent,
// with credentials and other sensitive values replaced by the redaction marker.
#pragma once

#include <string>

#include "internal/httpx/http.h"
#include "internal/iox/writer.h"

namespace vantor::jsonx {
class Value;
}

namespace vantor::dryrun {

class DryRunTransport : public httpx::Transport {
 public:
  DryRunTransport() = default;
  DryRunTransport(httpx::TransportPtr base, iox::WriterPtr writer) : Base(std::move(base)), Writer(std::move(writer)) {}

  // POST, PUT, PATCH and DELETE (exactly so written) print
  //   [DRY RUN] <method> <redacted URL>
  //   [DRY RUN] Body: <preview>        (when the body has at least one byte)
  //   [DRY RUN] No changes were made.
  // and get "200 OK" with Content-Type application/json and the body "{}"; nothing is sent.
  // Every other request goes to Base unchanged. Never fails for a write.
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override;

  httpx::TransportPtr Base;  // null: httpx::DefaultTransport()
  iox::WriterPtr Writer;     // null: output discarded
};

// The request's URL as the preview prints it (redact::redactURL).
std::string dryRunURL(const httpx::Request& req);

// Replaces, in place, the value of every object member whose name is sensitive
// (redact::IsSensitiveName) by the text "<redacted>", at any depth, inside lists too.
void redactDryRunJSON(jsonx::Value& v);

}  // namespace vantor::dryrun
