#include "internal/dryrun/dry_run.h"

#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/value.h"
#include "internal/redact/redact.h"

namespace vantor::dryrun {

namespace {

// One byte more than the largest body that is previewed, so that a larger one is recognised.
constexpr size_t kMaxDryRunBodyRead = (1 << 20) + 1;
constexpr size_t kMaxDryRunBodyPreview = 2048;

bool isWriteMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// The length of text without an incomplete UTF-8 sequence at its end.
size_t completeUTF8Prefix(std::string_view text) {
  size_t n = text.size();
  size_t start = n;
  // Back to the first byte of the last sequence (at most three continuation bytes).
  for (size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  if (start == n) return n;
  auto lead = static_cast<unsigned char>(text[start]);
  size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  return start + need > n ? start : n;
}

std::string bodyPreview(const std::string& body) {
  if (body.size() >= kMaxDryRunBodyRead) return "[omitted: large body] ... (truncated)";
  auto decoded = jsonx::Parse(body);
  if (!decoded) return "[omitted: non-JSON body]";
  jsonx::Value v = std::move(*decoded);
  if (!jsonx::NumbersToFloats(v)) return "[omitted: non-JSON body]";
  redactDryRunJSON(v);
  v.SortKeys(/*deep=*/true);
  std::string encoded = jsonx::Marshal(v);
  if (encoded.size() <= kMaxDryRunBodyPreview) return encoded;
  std::string_view cut = std::string_view(encoded).substr(0, kMaxDryRunBodyPreview);
  cut = cut.substr(0, completeUTF8Prefix(cut));
  return std::string(cut) + textx::Sprintf(" ... (truncated, %d bytes)", encoded.size());
}

}  // namespace

std::string dryRunURL(const httpx::Request& req) { return redact::redactURL(req.URL); }

void redactDryRunJSON(jsonx::Value& v) {
  if (v.is_object()) {
    for (auto& member : v.members()) {
      if (redact::IsSensitiveName(member.key)) {
        member.value = jsonx::Value(std::string(redact::kRedactedMarker));
      } else {
        redactDryRunJSON(member.value);
      }
    }
  } else if (v.is_array()) {
    for (auto& item : v.items()) redactDryRunJSON(item);
  }
}

errs::Result<httpx::Response> DryRunTransport::RoundTrip(const ctx::Context& c, httpx::Request& req) {
  if (!isWriteMethod(req.Method)) {
    httpx::TransportPtr base = Base ? Base : httpx::DefaultTransport();
    return base->RoundTrip(c, req);
  }
  iox::WriterPtr w = Writer ? Writer : iox::Discard();
  (void)iox::Fprintf(*w, "[DRY RUN] %s %s\n", req.Method, dryRunURL(req));
  if (req.HasBody()) {
    auto data = httpx::ReadAtMost(*req.Body, kMaxDryRunBodyRead);
    (void)req.Body->Close();  // read as far as it will be: a failed close loses nothing
    if (data.ok() && !data->empty()) (void)iox::Fprintf(*w, "[DRY RUN] Body: %s\n", bodyPreview(*data));
  }
  (void)iox::Fprintf(*w, "[DRY RUN] No changes were made.\n");

  httpx::Response resp;
  resp.StatusCode = 200;
  resp.Status = "200 OK";
  resp.Proto = "HTTP/1.1";
  resp.Header.Set("Content-Type", "application/json");
  resp.Body = httpx::StringBody("{}");
  resp.ContentLength = 2;
  resp.Request = std::make_shared<const httpx::Request>(req);
  return resp;
}

}  // namespace vantor::dryrun
